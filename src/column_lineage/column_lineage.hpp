#pragma once

// Column-level lineage read from the SQL that `tarq compile` leaves under
// target/compiled: for every output column of a model's SELECT list, the
// columns it reads and the expression that reads them.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "records/records.hpp"
#include "sql/ast.hpp"
#include "sql/tokenizer.hpp"

namespace vorn {

struct SourceColumnRef {
  std::optional<std::string> model;
  std::string column;
  bool operator==(const SourceColumnRef&) const = default;
};

struct ColumnLineageEntry {
  std::string output_column;
  std::vector<SourceColumnRef> source_columns;
  std::optional<std::string> expression;
  bool operator==(const ColumnLineageEntry&) const = default;
};

// Makes sure target/compiled exists under the project: when nothing is
// there, runs `tarq compile` in the project folder (no shell; found on the
// absolute entries of PATH) and waits for it. Prints one dimmed notice.
Status ensure_compiled_sql(const std::filesystem::path& project_path);

// The compiled SQL of a model: project/target/compiled/<project name>/<model
// path>, without a leading byte order mark. The empty text when there is no
// such file; an error when it cannot be read as UTF-8, when the project name
// would lead out of target/compiled ("/", "\" or ".."), or when the model
// path would (see stays_inside).
Result<std::string> read_compiled_sql(std::string_view project_path, std::string_view project_name,
                                      std::string_view model_path);

// Whether a relative path from a manifest stays inside the folder it is
// joined to: not absolute, and no ".." part ("/" and "\" both separate
// parts).
bool stays_inside(std::string_view relative_path);

// One entry per item of the SELECT list of the first statement, in order;
// empty when that statement is not a plain SELECT. Qualifiers unresolved.
Result<std::vector<ColumnLineageEntry>> extract_select_columns(std::string_view sql);

// The columns an expression reads, in the order found, qualifiers as
// written.
std::vector<SourceColumnRef> expression_source_columns(const sql::Document& document,
                                                       sql::NodeId expression);

// "Failed to parse SQL", with the parser's message as the cause.
Error sql_parse_error(const sql::ParseError& error);

// The ref that a table qualifier stands for: the first ref that contains it
// or is contained in it (letter case ignored), else the only ref, else none.
std::optional<std::string> resolve_qualifier(const std::vector<std::string>& refs,
                                             std::string_view qualifier);

// The model's column lineage with table qualifiers resolved to the models it
// references; absent when there is no compiled SQL or it does not parse.
// Never fails.
std::optional<std::vector<ColumnLineageEntry>> model_column_lineage(const TarqManifest& manifest,
                                                                    const ModelInfo& model,
                                                                    std::string_view project_path);

// The models that have a column: with `model`, that model when the manifest
// has it; without, every model that documents the column or whose compiled
// SELECT list (read under `project_path`) has an output column of that name,
// in map order. Never fails.
std::vector<std::string> find_models_with_column(const TarqManifest& manifest,
                                                 std::string_view project_path,
                                                 std::string_view column,
                                                 const std::optional<std::string>& model);

}  // namespace vorn
