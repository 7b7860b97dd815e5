/*
 * Builds the impact report of one changed model. analyze_impact checks that the model exists,
 * compiles the optional name pattern and lowercases the path filter. It then walks the lineage
 * graph downstream from the model's node and keeps each reached node that names a manifest model
 * and passes both filters. One shared count_downstream call gives the kept nodes' downstream
 * counts, and each kept model is then scored by criticality_score, graded by impact_severity and
 * counted under the layer impact_layer gives. The report is sorted last, and its totals are
 * tallied from the sorted list.
 */
#include "impact/impact.hpp"

#include <algorithm>
#include <utility>

#include "base/escape.hpp"
#include "base/text_case.hpp"
#include "base/user_pattern.hpp"
#include "impact/downstream.hpp"
#include "lineage/graph.hpp"
#include "manifest/model_name.hpp"

namespace vorn {

namespace {

// Null when the config has no "materialized" key; otherwise the value's as_string result.
const std::string* materialized_text(const ModelInfo& model) {
  auto it = model.config.find("materialized");
  return it == model.config.end() ? nullptr : it->second.as_string();
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Lowercased, with every "\" read as "/", for the path filter.
std::string path_key(std::string_view text) {
  std::string key = to_lower_unicode(text);
  std::replace(key.begin(), key.end(), '\\', '/');
  return key;
}

// One entry per test of each column, as "{column}.{test}", in the order the columns map iterates;
// a column without tests adds nothing.
std::vector<std::string> tests_to_rerun(const ModelInfo& model) {
  std::vector<std::string> tests;
  for (const auto& [column, info] : model.columns) {
    for (const std::string& test : info.tests) tests.push_back(column + "." + test);
  }
  return tests;
}

}  // namespace

double criticality_score(const ModelInfo& model, std::uint64_t depth,
                         std::uint64_t downstream_count) {
  // Example: 3 models below, depth 2, "table", a tag "Prod" and a path under "/marts/" give 30 +
  // 15 + 15 + 30 + 10 = 100.
  double score = static_cast<double>(downstream_count) * 10.0;
  // Capping depth at 5 keeps the unsigned 5 - depth from wrapping: depth 1 adds 20, and depth 5 or
  // more adds nothing.
  score += static_cast<double>(5 - std::min<std::uint64_t>(depth, 5)) * 5.0;
  if (const std::string* m = materialized_text(model)) {
    // Exact words: "TABLE" weighs nothing, and neither does a missing key,
    // although such a model is shown as a view.
    if (*m == "view") {
      score += 5;
    } else if (*m == "incremental") {
      score += 20;
    } else if (*m == "table") {
      score += 15;
    }
  }
  // Each tag adds on its own, so two tags naming "critical" add 60, and "production" contains
  // "prod" and adds 30.
  for (const std::string& tag : model.tags) {
    std::string lower = to_lower_unicode(tag);
    if (contains(lower, "critical") || contains(lower, "prod")) {
      score += 30;
    } else if (contains(lower, "important")) {
      score += 15;
    }
  }
  // The match is case-sensitive and uses forward slashes only, so a path written with "\" or one
  // starting with "marts/" adds nothing.
  if (contains(model.path, "/marts/")) {
    score += 10;
  } else if (contains(model.path, "/staging/")) {
    score += 3;
  }
  return score;
}

// The first rule that holds wins, from Critical down. Example: 5 models below with score 35 give
// High; 2 below with score 10 give Medium; 1 below with score 15 gives Low.
Severity impact_severity(const ModelInfo& model, std::uint64_t downstream_count, double score) {
  // "production" adds to the score like "prod" but only the exact word, or
  // anything naming "critical", makes a model critical by itself.
  for (const std::string& tag : model.tags) {
    std::string lower = to_lower_unicode(tag);
    if (contains(lower, "critical") || lower == "prod") return Severity::Critical;
  }
  if (downstream_count > 9 || score >= 60) return Severity::Critical;
  if (downstream_count > 4 || score >= 40) return Severity::High;
  if (score >= 20 || downstream_count > 1) return Severity::Medium;
  return Severity::Low;
}

std::string_view impact_layer(std::string_view path) {
  // Staging is tested before marts here, while the score's path weight
  // tries marts first: a path holding both counts under staging.
  if (contains(path, "/staging/")) return "staging";
  if (contains(path, "/marts/")) return "marts";
  if (contains(path, "/intermediate/")) return "intermediate";
  return "other";
}

Result<ImpactReport> analyze_impact(const TarqManifest& manifest, std::string_view model,
                                    std::optional<std::uint64_t> max_depth,
                                    const std::optional<std::string>& filter,
                                    const std::optional<std::string>& path_filter) {
  ImpactReport report;
  report.model_name = normalize_model_name(model);
  if (!manifest.models.contains(report.model_name)) {
    return fail(model_not_found_error(report.model_name));
  }

  std::optional<UserPattern> pattern;
  if (filter) {
    Result<UserPattern> compiled = UserPattern::compile(*filter);
    if (!compiled) {
      return fail("Invalid regex pattern '{}': {}", escape_controls(*filter),
                  compiled.error().message());
    }
    pattern = std::move(*compiled);
  }
  std::optional<std::string> path_wanted;
  if (path_filter) path_wanted = path_key(*path_filter);

  const DependencyGraph graph = DependencyGraph::from_edges(manifest.lineage.edges);
  const std::optional<NodeIndex> start =
      graph.find(model_node_id(manifest.project_name, report.model_name));
  // A model with no lineage edges has no node, so the report has no affected models and every
  // total is zero.
  if (!start) return report;  // no edges at all: nothing depends on it

  GraphWalker walker(graph);
  // The walk never gives back its start, so a cycle leading back to the
  // changed model does not list it.
  const GraphWalk walk = walker.walk(*start, Direction::Downstream, max_depth);

  struct Candidate {
    const std::string* name;
    const ModelInfo* info;
    ReachedNode reached;
  };
  // candidates and nodes grow together, so downstream[i] below belongs to candidates[i]. The
  // pointers refer into the manifest's map and stay valid only while that map is unchanged.
  std::vector<Candidate> candidates;
  std::vector<NodeIndex> nodes;
  for (const ReachedNode& reached : walk.reached) {
    std::optional<std::string_view> id_name =
        model_name_of_id(graph.id(reached.node), manifest.project_name);
    if (!id_name) continue;
    auto found = manifest.models.find(*id_name);
    if (found == manifest.models.end()) continue;
    const auto& [name, info] = *found;
    if (pattern) {
      Result<bool> matched = pattern->is_match(name);
      // An error while matching ends the whole analysis with that error instead of skipping the
      // model.
      if (!matched) return std::unexpected(std::move(matched.error()));
      if (!*matched) continue;
    }
    // Both sides go through path_key, so differences in case, or "\" against "/", do not keep a
    // model out.
    if (path_wanted && !contains(path_key(info.path), *path_wanted)) continue;
    candidates.push_back({&name, &info, reached});
    nodes.push_back(reached.node);
  }

  // Every identifier below a model counts, models or not, with no depth
  // limit.
  const std::vector<std::uint64_t> downstream = count_downstream(graph, nodes);
  report.affected.reserve(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const Candidate& c = candidates[i];
    ImpactedModel impacted;
    impacted.name = *c.name;
    impacted.path = c.info->path;
    const std::string* m = materialized_text(*c.info);
    impacted.materialization = m ? *m : "view";
    impacted.tags = c.info->tags;
    impacted.tests_to_rerun = tests_to_rerun(*c.info);
    impacted.depth = c.reached.depth;
    impacted.downstream_count = downstream[i];
    impacted.criticality_score =
        criticality_score(*c.info, impacted.depth, impacted.downstream_count);
    impacted.severity =
        impact_severity(*c.info, impacted.downstream_count, impacted.criticality_score);
    report.affected.push_back(std::move(impacted));
  }

  // Order is by falling score, then rising depth, then name; names are distinct map keys, so the
  // order is fully determined.
  std::sort(report.affected.begin(), report.affected.end(),
            [](const ImpactedModel& a, const ImpactedModel& b) {
              if (a.criticality_score != b.criticality_score) {
                return a.criticality_score > b.criticality_score;
              }
              if (a.depth != b.depth) return a.depth < b.depth;
              return a.name < b.name;
            });

  // Totals, maximum depth and layer counts come from the filtered list, not from everything the
  // walk reached.
  report.total_affected = report.affected.size();
  for (const ImpactedModel& impacted : report.affected) {
    report.max_depth = std::max(report.max_depth, impacted.depth);
    if (impacted.severity == Severity::Critical) ++report.critical_count;
    if (impacted.severity == Severity::High) ++report.high_count;
    ++report.models_by_layer[std::string(impact_layer(impacted.path))];
  }
  return report;
}

}  // namespace vorn
