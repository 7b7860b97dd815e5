#pragma once

// Column-level lineage read from the SQL that `tarq compile` leaves under
// target/compiled: for every output column of a model's SELECT list, the
// columns it reads and the expression that reads them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/records.hpp"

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

// The model's column lineage with table qualifiers resolved to the models it
// references; absent when there is no compiled SQL or it does not parse.
// Never fails.
std::optional<std::vector<ColumnLineageEntry>> model_column_lineage(const TarqManifest& manifest,
                                                                    const ModelInfo& model,
                                                                    std::string_view project_path);

}  // namespace vorn
