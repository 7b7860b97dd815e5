#pragma once

// The layered lineage document of `lineage --format json`: a model's
// ancestors and descendants grouped by signed distance and, at each
// distance, by layer (source, staging, intermediate, marts, other). The
// layers come from walks of the whole graph in both directions: they follow
// neither the command's direction switches, nor its depth limits, nor its
// path filter. Target, macros and statistics are those of the trace.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "column_lineage/column_lineage.hpp"
#include "lineage/trace.hpp"
#include "records/records.hpp"

namespace vorn {

struct LayerModel {
  std::string name;
  std::string path;
  std::optional<std::string> sql_content;  // only with show_content
  JsonMap config;
  ModelDependencies dependencies;
  // Only with show_columns; columns only when the model documents one.
  std::optional<NameMap<ColumnInfo>> columns;
  std::optional<std::vector<ColumnLineageEntry>> column_lineage;
  bool operator==(const LayerModel&) const = default;
};

struct LayerSource {
  std::string source_name;
  std::string table_name;
  std::optional<std::string> database;
  std::optional<std::string> schema;
  std::string description;
  bool operator==(const LayerSource&) const = default;
};

struct LineageLayer {
  std::int32_t depth = 0;            // -1, -2, ... upstream; 1, 2, ... downstream
  std::string layer_type;            // "source", "staging", "intermediate", "marts", "other"
  std::vector<LayerModel> models;    // by name; empty in a "source" layer
  std::vector<LayerSource> sources;  // only in a "source" layer
  bool operator==(const LineageLayer&) const = default;
};

struct LineageDocument {
  std::string model_name;
  std::string project_name;
  LineageTarget target_model;
  std::vector<LineageLayer> upstream_layers;
  std::vector<LineageLayer> downstream_layers;
  JsonMap yml_files;
  NameMap<MacroInfo> macros;
  LineageStatistics statistics;
  bool operator==(const LineageDocument&) const = default;
};

// What one walk visited: for each signed depth, the identifiers reached there
// with their node type ("source" or "model"), in visiting order.
using LineageDepthMap = std::map<std::int32_t, std::vector<std::pair<std::string, std::string>>>;

LineageDocument build_lineage_document(const TarqManifest& manifest, const LineageResult& result,
                                       bool show_content, bool show_columns);

// The layers of one direction, sorted with lineage_layer_less. Identifiers
// the manifest cannot resolve are left out.
std::vector<LineageLayer> build_lineage_layers(const TarqManifest& manifest,
                                               const LineageDepthMap& depths, bool show_content,
                                               bool show_columns);

// "staging", "intermediate", "marts" or "other", from the model's path.
std::string_view classify_layer(std::string_view path);

// By depth, then source, staging, intermediate, marts, anything else.
bool lineage_layer_less(const LineageLayer& first, const LineageLayer& second);

}  // namespace vorn
