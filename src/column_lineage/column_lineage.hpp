#pragma once

// Column-level lineage read from the SQL that `tarq compile` leaves under
// target/compiled: for every output column of a model's SELECT list, the
// columns it reads and the expression that reads them.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.hpp"
#include "base/file.hpp"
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
// such file (ENOENT); an error when it cannot be looked at or read as UTF-8
// for any other reason (a folder on the way that may not be entered, a file
// in a folder's place, out of descriptors: FileError tells the system's
// failures from the file's), when the project name
// would lead out of target/compiled ("/", "\" or ".."), when the model path
// would (see stays_inside), or when the file, through a symbolic link on the
// way, resolves to a place outside the project folder.
FileResult<std::string> read_compiled_sql(std::string_view project_path,
                                          std::string_view project_name,
                                          std::string_view model_path);

// Whether a relative path from a manifest stays inside the folder it is
// joined to: not absolute, no ".." part ("/" and "\" both separate parts),
// and no NUL byte (the system would open the path cut at it, not the path
// that was checked).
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

// resolve_qualifier for many qualifiers of one model at once: for each, the
// index in `refs` of the ref it stands for. Each ref and qualifier is
// lower-cased once; when there are many of both, the substrings of each
// side are looked up among the other side's texts (at the lengths that side
// has) instead of testing every pair.
std::vector<std::optional<std::size_t>> resolve_qualifiers(
    const std::vector<std::string>& refs, const std::vector<std::string_view>& qualifiers);

// The model's column lineage with table qualifiers resolved to the models it
// references; absent when there is no compiled SQL or it does not parse.
// Never fails.
std::optional<std::vector<ColumnLineageEntry>> model_column_lineage(const TarqManifest& manifest,
                                                                    const ModelInfo& model,
                                                                    std::string_view project_path);

// What the compiled SELECT lists of a command's models say of one column,
// for a command that meets a model more than once: each model's compiled
// SQL is read and parsed at most once, and only this summary is kept.
class ColumnUses {
 public:
  // Per output column name, what the first item of that name in projection
  // order says: its expression and the first column it reads. A trace needs
  // no more of a model, whichever of its columns it comes to.
  class FirstOutputs {
   public:
    struct Output {
      // Absent for the two wildcard kinds.
      std::optional<std::string_view> expression;
      // The first column the expression reads, absent when it reads none,
      // and that column's table qualifier as written, absent when there is
      // none.
      std::optional<std::string_view> source_column;
      std::optional<std::string_view> qualifier;
    };

    FirstOutputs() = default;
    explicit FirstOutputs(const std::vector<ColumnLineageEntry>& entries);

    std::optional<Output> find(std::string_view name) const;
    std::size_t size() const { return slots_.size(); }

   private:
    struct Slot {
      std::string name;
      std::optional<std::string> expression;
      std::optional<std::string> source_column;
      std::optional<std::string> qualifier;
    };
    // Sorted by name, one a name.
    std::vector<Slot> slots_;
  };

  struct Summary {
    // An output column has the column's name.
    bool outputs_column = false;
    // Kept for Keep::Uses: the output columns whose expressions read a
    // column of that name, in projection order, once for every read.
    std::vector<std::string> used_in;
    // Kept for Keep::FirstOutputs.
    FirstOutputs first_outputs;
    // Why the SQL does not parse: a trace shows it in its step; to the
    // other readers such a model says nothing of the column.
    std::optional<Error> parse_error;
  };

  // What a summary holds beside outputs_column and parse_error.
  enum class Keep { Uses, FirstOutputs };

  // Compiled SQL is read under `project_path`, with the manifest's project
  // name.
  ColumnUses(const TarqManifest& manifest, std::string project_path, std::string column,
             Keep keep = Keep::Uses);

  const TarqManifest& manifest() const { return manifest_; }
  const std::string& column() const { return column_; }

  // The summary of a model of the manifest: empty when it has no compiled
  // SQL, empty but for parse_error when the SQL does not parse; the error
  // of read_compiled_sql when the file cannot be read.
  const FileResult<Summary>& of(const ModelInfo& model);

  // Reads the summaries of these models that are not known yet, all at
  // once on the worker pool.
  void read_all(const std::vector<const ModelInfo*>& models);

 private:
  const TarqManifest& manifest_;
  std::string project_path_;
  std::string column_;
  Keep keep_;
  std::unordered_map<const ModelInfo*, FileResult<Summary>> summaries_;
};

// How many compiled files read_compiled_sql has read in this process: lets
// a test hold a command to one reading a model.
std::size_t compiled_sql_reads();

// The models that have a column: with `model`, that model when the manifest
// has it; without, every model that documents the column or whose compiled
// SELECT list (read under `project_path`) has an output column of that name,
// in map order. A compiled file that cannot be read only leaves its model
// out; the one error is a file the process or the system failed to read
// (FileError::system_failure), when the answer cannot be known.
Result<std::vector<std::string>> find_models_with_column(const TarqManifest& manifest,
                                                         std::string_view project_path,
                                                         std::string_view column,
                                                         const std::optional<std::string>& model);

// The same for the manifest and column of `uses`, reading through it.
Result<std::vector<std::string>> find_models_with_column(ColumnUses& uses,
                                                         const std::optional<std::string>& model);

}  // namespace vorn
