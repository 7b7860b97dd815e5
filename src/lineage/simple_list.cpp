#include "lineage/simple_list.hpp"

#include <algorithm>
#include <limits>

#include "base/output.hpp"

namespace vorn {

namespace {

using DepthMap = NameMap<std::int32_t>;

std::int32_t signed_depth(std::uint64_t depth, Direction direction) {
  // Beyond 2^31 steps the walk could not have been held in memory anyway.
  auto d = static_cast<std::int32_t>(
      std::min<std::uint64_t>(depth, std::numeric_limits<std::int32_t>::max()));
  return direction == Direction::Upstream ? -d : d;
}

// The distance of every model of this project that the unlimited walk
// reaches, in one direction. Source tables and identifiers of other projects
// are walked through but get no distance.
DepthMap model_depths(const DependencyMaps& maps, std::string_view project,
                      std::optional<NodeIndex> start, Direction direction) {
  DepthMap depths;
  if (!start) return depths;
  GraphWalker walker(maps);
  for (const ReachedNode& reached : walker.walk(*start, direction, std::nullopt).reached) {
    std::optional<std::string_view> name = model_name_of_id(maps.id(reached.node), project);
    if (name) depths.emplace(*name, signed_depth(reached.depth, direction));
  }
  return depths;
}

std::int32_t depth_or(const DepthMap& depths, const std::string& name, std::int32_t fallback) {
  auto it = depths.find(name);
  return it == depths.end() ? fallback : it->second;
}

}  // namespace

SimpleLineage build_simple_lineage(const DependencyMaps& maps, const LineageResult& trace,
                                   std::string_view model_name) {
  // The depths come from unlimited walks of their own, which give the same
  // distances as the trace for every model within its limits. Each direction
  // keeps its own: in a cycle through the target a model is both a parent
  // and a child, at two distances.
  std::optional<NodeIndex> start = maps.find(model_node_id(trace.project_name, trace.model_name));
  DepthMap up = model_depths(maps, trace.project_name, start, Direction::Upstream);
  DepthMap down = model_depths(maps, trace.project_name, start, Direction::Downstream);

  SimpleLineage lineage;
  lineage.model_name = std::string(model_name);
  std::vector<SimpleLineageEntry>& entries = lineage.entries;
  entries.reserve(trace.upstream_models.size() + 1 + trace.downstream_models.size());
  for (const auto& [name, model] : trace.upstream_models) {
    entries.push_back({name, depth_or(up, name, -1), false});
  }
  entries.push_back({lineage.model_name, 0, true});
  for (const auto& [name, model] : trace.downstream_models) {
    entries.push_back({name, depth_or(down, name, 1), false});
  }
  std::stable_sort(
      entries.begin(), entries.end(),
      [](const SimpleLineageEntry& a, const SimpleLineageEntry& b) { return a.depth < b.depth; });
  lineage.statistics = trace.statistics;
  return lineage;
}

void print_simple_lineage(const SimpleLineage& lineage) {
  OutputStream& o = out();
  o.write({paint("\nLineage for model '"), paint(lineage.model_name, Color::BrightWhite).bold(),
           paint("'\n")});
  o.write({paint("\n"), paint("Models in lineage:", Color::BrightCyan), paint("\n")});

  // The entries are sorted by depth, so the lowest comes first.
  const std::int32_t low = lineage.entries.empty() ? 0 : lineage.entries.front().depth;
  for (const SimpleLineageEntry& entry : lineage.entries) {
    std::string indent(2 * static_cast<std::size_t>(entry.depth - low), ' ');
    std::string_view marker = entry.is_target ? "[*]" : entry.depth < 0 ? "[↑]" : "[↓]";
    Styled name = entry.is_target ? paint(entry.name, Color::BrightYellow).bold()
                                  : paint(entry.name, Color::White);
    o.write({paint(indent), paint(std::string(marker)), paint(" "), std::move(name),
             paint(fmt::format(" (depth: {})\n", entry.depth)).own()});
  }

  const LineageStatistics& s = lineage.statistics;
  o.write({paint("\n"), paint("Statistics:", Color::BrightCyan), paint("\n")});
  o.write({paint("  Upstream models: "),
           paint(std::to_string(s.total_upstream_models), Color::Green), paint("\n")});
  o.write({paint("  Upstream sources: "),
           paint(std::to_string(s.total_upstream_sources), Color::Cyan), paint("\n")});
  o.write({paint("  Downstream models: "),
           paint(std::to_string(s.total_downstream_models), Color::Yellow), paint("\n")});
  o.print("  Max upstream depth: {}\n", s.max_upstream_depth);
  o.print("  Max downstream depth: {}\n", s.max_downstream_depth);
}

}  // namespace vorn
