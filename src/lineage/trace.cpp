/*
 * Traces one model's lineage by walking the dependency graph upstream and downstream from the
 * model's node. Each reached identifier becomes a model or source record, and the macros that the
 * target and those models call are gathered. trace_lineage normalises the name and looks it up in
 * the manifest, then trace_model runs both walks and resolves them. It fills the statistics from
 * both walks and moves into the result only the directions the options keep. The overload without
 * maps builds them on every call; callers that trace several models build them once and pass them
 * in.
 */
#include "lineage/trace.hpp"

#include "manifest/model_name.hpp"

namespace vorn {

namespace {

// Keys are the manifest's own names, so a model or source reached more than once is stored once.
struct ResolvedWalk {
  NameMap<LineageModel> models;
  NameMap<LineageSource> sources;
  std::uint64_t max_depth = 0;
};

// Turns the identifiers a walk reached into model and source records;
// identifiers the manifest cannot resolve are skipped, but their depth still
// counts.
ResolvedWalk resolve(const TarqManifest& manifest, const DependencyMaps& maps,
                     const GraphWalk& walk, bool with_sources, bool show_columns) {
  ResolvedWalk resolved;
  resolved.max_depth = walk.max_depth;
  for (const ReachedNode& reached : walk.reached) {
    std::string_view id = maps.id(reached.node);
    // Model identifiers are tried first: an identifier that names a model never reaches the source
    // checks, even when the manifest has no such model.
    if (std::optional<std::string_view> name = model_name_of_id(id, manifest.project_name)) {
      auto model = manifest.models.find(*name);
      if (model == manifest.models.end()) continue;
      resolved.models.insert_or_assign(
          model->first, lineage_record<LineageModel>(manifest, model->first, model->second,
                                                     /*show_content=*/true, show_columns));
      continue;
    }
    // Only the upstream resolution passes true, so source identifiers reached downstream are
    // dropped.
    if (!with_sources) continue;
    std::optional<std::pair<std::string_view, std::string_view>> pair = source_table_of_id(id);
    if (!pair) continue;
    auto source = manifest.sources.find(pair->first);
    if (source == manifest.sources.end()) continue;
    if (!source->second.tables.contains(pair->second)) continue;
    // The first table of a source copies its database and schema, and later tables only join its
    // set. For example, reaching s.a, s.b and s.a again gives one entry with tables {a, b}.
    auto [entry, created] = resolved.sources.try_emplace(source->first);
    if (created) {
      entry->second.database = source->second.database;
      entry->second.schema = source->second.schema;
    }
    entry->second.tables.emplace(pair->second);
  }
  return resolved;
}

GraphWalk walk_model(const DependencyMaps& maps, const std::optional<NodeIndex>& start,
                     Direction direction, std::optional<std::uint64_t> limit) {
  // An empty walk has max_depth 0 and no nodes, so a model without edges gets zero counts and
  // depths in both directions.
  if (!start) return {};  // a model without edges reaches nothing
  GraphWalker walker(maps);
  return walker.walk(*start, direction, limit);
}

// Steps of the trace after the name was normalised and found.
LineageResult trace_model(const TarqManifest& manifest, const DependencyMaps& maps,
                          std::string name, const ModelInfo& model, const TraceOptions& options) {
  // Both walks always run: the statistics describe both directions whatever
  // the result keeps.
  std::optional<NodeIndex> start = maps.find(model_node_id(manifest.project_name, name));
  // One start node serves both walks, and each walk has its own depth limit.
  ResolvedWalk up =
      resolve(manifest, maps, walk_model(maps, start, Direction::Upstream, options.upstream_limit),
              /*with_sources=*/true, options.show_columns);
  ResolvedWalk down = resolve(
      manifest, maps, walk_model(maps, start, Direction::Downstream, options.downstream_limit),
      /*with_sources=*/false, options.show_columns);

  LineageResult result;
  result.statistics.total_upstream_models = up.models.size();
  // Adds table counts per source, so two tables of one source count as 2.
  for (const auto& [source_name, source] : up.sources) {
    result.statistics.total_upstream_sources += source.tables.size();
  }
  result.statistics.total_downstream_models = down.models.size();
  result.statistics.max_upstream_depth = up.max_depth;
  result.statistics.max_downstream_depth = down.max_depth;
  // Collected from the full walk maps before they are moved into the result, so total_macros
  // always covers both directions.
  NameMap<MacroInfo> all_macros =
      collect_lineage_macros(manifest, model.macros, up.models, down.models);
  result.statistics.total_macros = all_macros.size();

  result.model_name = name;
  result.project_name = manifest.project_name;
  if (options.upstream) {
    result.upstream_models = std::move(up.models);
    result.upstream_sources = std::move(up.sources);
  }
  if (options.downstream) result.downstream_models = std::move(down.models);
  // With both directions kept the kept maps are the full ones.
  if (options.upstream && options.downstream) {
    result.macros = std::move(all_macros);
  } else {
    // A dropped direction's result map is empty, so this covers only the target and the kept
    // direction. For example, target macro m1, upstream m2 and downstream m3 with downstream off
    // give macros {m1, m2} while total_macros is 3.
    result.macros = collect_lineage_macros(manifest, model.macros, result.upstream_models,
                                           result.downstream_models);
  }

  result.target = lineage_record<LineageTarget>(manifest, name, model, /*show_content=*/true,
                                                options.show_columns);
  return result;
}

}  // namespace

DependencyMaps build_dependency_maps(const TarqManifest& manifest) {
  return DependencyGraph::from_edges(manifest.lineage.edges);
}

ModelDependencies model_dependencies(const ModelInfo& model) {
  return ModelDependencies{model.refs, model.sources, model.macros, model.vars};
}

NameMap<MacroInfo> collect_lineage_macros(const TarqManifest& manifest,
                                          const std::vector<std::string>& target_macros,
                                          const NameMap<LineageModel>& upstream,
                                          const NameMap<LineageModel>& downstream) {
  // The set drops duplicates and sorts the names. Its views point into the argument vectors and
  // maps, which outlive this call's use of them.
  std::set<std::string_view> names(target_macros.begin(), target_macros.end());
  for (const NameMap<LineageModel>* models : {&upstream, &downstream}) {
    for (const auto& [name, model] : *models) {
      names.insert(model.dependencies.macros.begin(), model.dependencies.macros.end());
    }
  }
  NameMap<MacroInfo> macros;
  for (std::string_view name : names) {
    auto macro = manifest.macros.find(name);
    // Names arrive sorted, so each found macro goes in at the end through the hint; names the
    // manifest lacks are skipped.
    if (macro != manifest.macros.end()) macros.emplace_hint(macros.end(), *macro);
  }
  return macros;
}

Result<LineageResult> trace_lineage(const TarqManifest& manifest, std::string_view model_name,
                                    const TraceOptions& options) {
  return trace_lineage(manifest, build_dependency_maps(manifest), model_name, options);
}

Result<LineageResult> trace_lineage(const TarqManifest& manifest, const DependencyMaps& maps,
                                    std::string_view model_name, const TraceOptions& options) {
  std::string name = normalize_model_name(model_name);
  auto found = manifest.models.find(name);
  // The error names the normalised name, not the one requested.
  if (found == manifest.models.end()) return fail(model_not_found_error(name));
  return trace_model(manifest, maps, std::move(name), found->second, options);
}

}  // namespace vorn
