#pragma once

// The lineage of one model: the models and source tables it reads from
// (upstream), the models that read from it (downstream), how far each
// direction reaches and which of the project's macros those models call.
// Every form of the `lineage` command starts from this trace. (`run` closes
// over upstream models with one walk of the graph from all selected models
// at once instead of a trace of each.)
//
// Maps in the result are ordered by the bytes of their keys, so every report
// over them lists its entries in the same order from run to run.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "column_lineage/column_lineage.hpp"
#include "lineage/graph.hpp"
#include "records/records.hpp"

namespace vorn {

// Copies of four lists of a model, each in its stored order.
struct ModelDependencies {
  std::vector<std::string> refs;
  std::vector<TextPair> sources;
  std::vector<std::string> macros;
  std::vector<std::string> vars;
  bool operator==(const ModelDependencies&) const = default;
};

// One upstream or downstream model; its name is the key of its map.
struct LineageModel {
  std::string path;
  std::string sql_content;  // the template text, never compiled SQL
  JsonMap config;
  ModelDependencies dependencies;
  // Only with column output asked for, and only when the model documents a
  // column.
  std::optional<NameMap<ColumnInfo>> columns;
  bool operator==(const LineageModel&) const = default;
};

// The traced model itself.
struct LineageTarget {
  std::string name;
  std::string path;
  std::string sql_content;
  JsonMap config;
  ModelDependencies dependencies;
  std::optional<NameMap<ColumnInfo>> columns;
  // Only with column output asked for, and only when it could be computed.
  std::optional<std::vector<ColumnLineageEntry>> column_lineage;
  bool operator==(const LineageTarget&) const = default;
};

// One source with those of its tables that the upstream walk reached and
// that it declares; its name is the key of its map.
struct LineageSource {
  std::optional<std::string> database;
  std::optional<std::string> schema;
  std::set<std::string, std::less<>> tables;
  bool operator==(const LineageSource&) const = default;
};

// Counts of the whole trace; the field names are the keys of the JSON
// statistics object, in this order.
struct LineageStatistics {
  std::uint64_t total_upstream_models = 0;
  std::uint64_t total_upstream_sources = 0;  // distinct (source, table) pairs
  std::uint64_t total_downstream_models = 0;
  std::uint64_t max_upstream_depth = 0;
  std::uint64_t max_downstream_depth = 0;
  std::uint64_t total_yml_files = 0;  // always 0
  std::uint64_t total_macros = 0;
  bool operator==(const LineageStatistics&) const = default;
};

struct LineageResult {
  std::string model_name;  // as requested, less one trailing ".sql"
  std::string project_name;
  LineageTarget target;
  // The three model and source maps are empty for a direction that was not
  // asked for; the statistics describe both walks whatever was asked.
  NameMap<LineageModel> upstream_models;
  NameMap<LineageSource> upstream_sources;
  NameMap<LineageModel> downstream_models;
  JsonMap yml_files;  // nothing fills it; the lineage document copies it
  NameMap<MacroInfo> macros;
  LineageStatistics statistics;
  bool operator==(const LineageResult&) const = default;
};

// The manifest's lineage edges as parents and children of every node.
using DependencyMaps = DependencyGraph;

// Built from the manifest's edges, which it borrows: the manifest must
// outlive the maps.
DependencyMaps build_dependency_maps(const TarqManifest& manifest);

// What a trace keeps and how far it walks.
struct TraceOptions {
  bool upstream = true;    // keep the upstream models and sources
  bool downstream = true;  // keep the downstream models
  // The target's column lineage and every model's documented columns.
  bool show_columns = false;
  // The greatest depth each walk may reach; none: no limit.
  std::optional<std::uint64_t> upstream_limit = std::nullopt;
  std::optional<std::uint64_t> downstream_limit = std::nullopt;
};

// Traces `model_name` (one trailing ".sql" removed). Both walks run whatever
// the directions kept, for the statistics. Fails only with "Model '{}' not
// found in manifest".
Result<LineageResult> trace_lineage(const TarqManifest& manifest, std::string_view model_name,
                                    const TraceOptions& options);

// The same over maps already built from this manifest, for callers that
// trace more than once.
Result<LineageResult> trace_lineage(const TarqManifest& manifest, const DependencyMaps& maps,
                                    std::string_view model_name, const TraceOptions& options);

// The project's macros that the target and the given models call; names the
// project does not define are left out.
NameMap<MacroInfo> collect_lineage_macros(const TarqManifest& manifest,
                                          const std::vector<std::string>& target_macros,
                                          const NameMap<LineageModel>& upstream,
                                          const NameMap<LineageModel>& downstream);

// A record of the model's dependencies, as copies.
ModelDependencies model_dependencies(const ModelInfo& model);

// The one builder of a lineage record of a model: LineageModel,
// LineageTarget and LayerModel share their fields and the rules that fill
// them, and differ only in which fields they have. The SQL is always copied
// into a record that always has it and, where it is optional, only with
// `show_content`; columns only with `show_columns` and when the model
// documents one; column lineage (read from the compiled SQL) only with
// `show_columns`, for the records that carry it.
template <typename Record>
Record lineage_record(const TarqManifest& manifest, std::string_view name, const ModelInfo& model,
                      bool show_content, bool show_columns) {
  Record record;
  if constexpr (requires(Record & r) { r.name; }) record.name = std::string(name);
  record.path = model.path;
  if constexpr (requires(Record & r) { r.sql_content.has_value(); }) {
    if (show_content) record.sql_content = model.raw_sql;
  } else {
    record.sql_content = model.raw_sql;
  }
  record.config = model.config;
  record.dependencies = model_dependencies(model);
  if (show_columns && !model.columns.empty()) record.columns = model.columns;
  if constexpr (requires(Record & r) { r.column_lineage; }) {
    if (show_columns) {
      record.column_lineage = model_column_lineage(manifest, model, manifest.project_path);
    }
  }
  return record;
}

}  // namespace vorn
