#pragma once

// The lineage of one model: the models and source tables it reads from
// (upstream), the models that read from it (downstream), how far each
// direction reaches and which of the project's macros those models call.
// Every form of the `lineage` command starts from this trace, and `run` uses
// it to add a selected model's upstream models.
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

// Traces `model_name` (one trailing ".sql" removed). `upstream` and
// `downstream` say which directions the result keeps, `show_columns` asks for
// the target's column lineage and every model's documented columns, and a
// limit is the greatest depth its walk may reach. Fails only with
// "Model '{}' not found in manifest".
Result<LineageResult> trace_lineage(const TarqManifest& manifest, std::string_view model_name,
                                    bool upstream, bool downstream, bool show_columns,
                                    std::optional<std::uint64_t> upstream_limit,
                                    std::optional<std::uint64_t> downstream_limit);

// The same over maps already built from this manifest, for callers that
// trace many models.
Result<LineageResult> trace_lineage(const TarqManifest& manifest, const DependencyMaps& maps,
                                    std::string_view model_name, bool upstream, bool downstream,
                                    bool show_columns, std::optional<std::uint64_t> upstream_limit,
                                    std::optional<std::uint64_t> downstream_limit);

// The project's macros that the target and the given models call; names the
// project does not define are left out.
NameMap<MacroInfo> collect_lineage_macros(const TarqManifest& manifest,
                                          const std::vector<std::string>& target_macros,
                                          const NameMap<LineageModel>& upstream,
                                          const NameMap<LineageModel>& downstream);

// --- node identifiers, shared by the lineage reports

// The model name of "model.{project}.{name}" for this project (the name may
// hold dots); nullopt for any other identifier.
std::optional<std::string_view> model_name_of_id(std::string_view id, std::string_view project);

// The source and table of "source.{project}.{source}.{table}": the third and
// fourth dot-separated pieces (later ones ignored); nullopt for other
// identifiers and for fewer than four pieces.
std::optional<std::pair<std::string_view, std::string_view>> source_table_of_id(
    std::string_view id);

// A record of the model's dependencies, as copies.
ModelDependencies model_dependencies(const ModelInfo& model);

}  // namespace vorn
