/*
 * Builds the layered lineage document. build_lineage_document finds the target's node and walks
 * the graph without limit upstream and downstream into signed-depth maps. build_lineage_layers
 * then resolves each identifier against the manifest, splits source tables from models, and groups
 * the models by the layer their path suggests. The target, yml files, macros and statistics are
 * copied unchanged from the trace. Sources are ordered by source and table, models by name, and
 * layers by depth and then layer rank, so the same manifest always gives the same document.
 */
#include "lineage/layers.hpp"

#include <algorithm>
#include <tuple>

namespace vorn {

namespace {

// Type tags stored beside each identifier in the depth map; build_lineage_layers compares against
// kSourceType to tell source tables from models.
constexpr std::string_view kSourceType = "source";
constexpr std::string_view kModelType = "model";

// Gives the sort position within one depth: source first, then staging, intermediate and marts;
// "other" and any unknown name share 4 and go last.
int layer_rank(std::string_view layer) {
  if (layer == "source") return 0;
  if (layer == "staging") return 1;
  if (layer == "intermediate") return 2;
  if (layer == "marts") return 3;
  return 4;
}

// Matches only a whole segment with a separator on both sides, of either slash kind.
// "models/staging/a.sql" matches "staging", while "models/staging_old/a.sql" and "staging/a.sql"
// do not.
bool has_folder(std::string_view path, std::string_view folder) {
  std::string forward = "/" + std::string(folder) + "/";
  std::string backward = "\\" + std::string(folder) + "\\";
  return path.find(forward) != std::string_view::npos ||
         path.find(backward) != std::string_view::npos;
}

LineageDepthMap walk_depths(const DependencyMaps& maps, std::optional<NodeIndex> start,
                            Direction direction) {
  LineageDepthMap depths;
  // A target missing from the graph gives an empty map, so that direction has no layers.
  if (!start) return depths;
  GraphWalker walker(maps);
  for (const ReachedNode& reached : walker.walk(*start, direction, std::nullopt).reached) {
    std::string_view id = maps.id(reached.node);
    // A walk too deep for a signed 32-bit depth cannot fit in memory.
    auto depth = static_cast<std::int32_t>(reached.depth);
    // Upstream distances are stored negated: a direct parent lands under -1 and a grandparent
    // under -2.
    if (direction == Direction::Upstream) depth = -depth;
    // Only the "source." prefix marks a source; every other identifier is tagged as a model and
    // resolved later.
    depths[depth].emplace_back(std::string(id),
                               std::string(id.starts_with("source.") ? kSourceType : kModelType));
  }
  return depths;
}

}  // namespace

// Folder tests come before prefix tests, and the prefixes are checked against the start of the
// whole path. "stg_a.sql" gives staging, but "models/stg_a.sql" matches neither test and gives
// other.
std::string_view classify_layer(std::string_view path) {
  if (has_folder(path, "staging")) return "staging";
  if (has_folder(path, "intermediate")) return "intermediate";
  if (has_folder(path, "marts")) return "marts";
  if (path.starts_with("stg_")) return "staging";
  if (path.starts_with("int_")) return "intermediate";
  if (path.starts_with("mart_") || path.starts_with("fct_") || path.starts_with("dim_")) {
    return "marts";
  }
  return "other";
}

// Two layers with the same depth and rank compare equal, so the stable sort keeps their build
// order.
bool lineage_layer_less(const LineageLayer& first, const LineageLayer& second) {
  if (first.depth != second.depth) return first.depth < second.depth;
  return layer_rank(first.layer_type) < layer_rank(second.layer_type);
}

std::vector<LineageLayer> build_lineage_layers(const TarqManifest& manifest,
                                               const LineageDepthMap& depths, bool show_content,
                                               bool show_columns) {
  std::vector<LineageLayer> layers;
  // std::map yields depths in ascending order, for example -3, -2, -1 upstream.
  for (const auto& [depth, nodes] : depths) {
    // The keys view the literals returned by classify_layer, so they outlive this loop. Their
    // alphabetical order is corrected by the final sort.
    std::map<std::string_view, std::vector<LayerModel>> models;
    std::vector<LayerSource> sources;
    for (const auto& [id, type] : nodes) {
      if (type == kSourceType) {
        std::optional<std::pair<std::string_view, std::string_view>> pair = source_table_of_id(id);
        // A source whose identifier, source or table cannot be resolved is dropped without notice.
        if (!pair) continue;
        auto source = manifest.sources.find(pair->first);
        if (source == manifest.sources.end()) continue;
        auto table = source->second.tables.find(pair->second);
        if (table == source->second.tables.end()) continue;
        sources.push_back(LayerSource{std::string(pair->first), std::string(pair->second),
                                      source->second.database, source->second.schema,
                                      table->second.description});
        continue;
      }
      // Identifiers outside the manifest's project yield no name and are skipped.
      std::optional<std::string_view> name = model_name_of_id(id, manifest.project_name);
      if (!name) continue;
      auto model = manifest.models.find(*name);
      if (model == manifest.models.end()) continue;
      models[classify_layer(model->second.path)].push_back(
          lineage_record<LayerModel>(manifest, *name, model->second, show_content, show_columns));
    }
    if (!sources.empty()) {
      // The walk meets the tables of one depth in no meaningful order; byte
      // order keeps the document the same from run to run.
      std::stable_sort(
          sources.begin(), sources.end(), [](const LayerSource& a, const LayerSource& b) {
            return std::tie(a.source_name, a.table_name) < std::tie(b.source_name, b.table_name);
          });
      layers.push_back(LineageLayer{depth, std::string(kSourceType), {}, std::move(sources)});
    }
    for (auto& [layer, layer_models] : models) {
      std::stable_sort(layer_models.begin(), layer_models.end(),
                       [](const LayerModel& a, const LayerModel& b) { return a.name < b.name; });
      layers.push_back(LineageLayer{depth, std::string(layer), std::move(layer_models), {}});
    }
  }
  // Each depth has at most one layer of each type, so this sort fully orders the layers by depth
  // and then rank.
  std::stable_sort(layers.begin(), layers.end(), lineage_layer_less);
  return layers;
}

LineageDocument build_lineage_document(const TarqManifest& manifest, const LineageResult& result,
                                       bool show_content, bool show_columns) {
  DependencyMaps maps = build_dependency_maps(manifest);
  // The start is empty when the target has no node, for example a model with no edges.
  std::optional<NodeIndex> start =
      maps.find(model_node_id(manifest.project_name, result.model_name));

  LineageDocument document;
  document.model_name = result.model_name;
  document.project_name = result.project_name;
  // The show flags passed here shape only the layer models; the target keeps whatever content the
  // trace gave it.
  document.target_model = result.target;
  document.upstream_layers = build_lineage_layers(
      manifest, walk_depths(maps, start, Direction::Upstream), show_content, show_columns);
  document.downstream_layers = build_lineage_layers(
      manifest, walk_depths(maps, start, Direction::Downstream), show_content, show_columns);
  document.yml_files = result.yml_files;
  document.macros = result.macros;
  document.statistics = result.statistics;
  return document;
}

}  // namespace vorn
