/*
 * Tests DependencyGraph building and GraphWalker walks. Nodes get indices in first-seen order, and
 * neighbour lists hold no repeats. Walks are breadth-first and give each reached node its least
 * depth; they honour a depth limit, run in either direction, never list the start, and can be
 * repeated on the same walker.
 */
#include "lineage/graph.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn {
namespace {

std::vector<LineageEdge> edges(std::vector<std::pair<std::string, std::string>> pairs) {
  std::vector<LineageEdge> out;
  for (auto& [from, to] : pairs) out.push_back({from, to, "ref"});
  return out;
}

// A walk from an identifier; one without edges reaches nothing.
GraphWalk walk_from(const DependencyGraph& graph, std::string_view start, Direction direction,
                    std::optional<std::uint64_t> limit) {
  std::optional<NodeIndex> node = graph.find(start);
  // An identifier that appears in no edge has no node, and gives an empty walk.
  if (!node) return {};
  return GraphWalker(graph).walk(*node, direction, limit);
}

// (id, depth) pairs of a walk, in walk order.
std::vector<std::pair<std::string, std::uint64_t>> reached(const DependencyGraph& graph,
                                                           const GraphWalk& walk) {
  std::vector<std::pair<std::string, std::uint64_t>> out;
  for (ReachedNode r : walk.reached) out.emplace_back(std::string(graph.id(r.node)), r.depth);
  return out;
}

TEST(DependencyGraph, NeighboursAreSortedWithoutRepeats) {
  // The repeated c to x edge collapses, leaving four nodes: c, x, a and b.
  auto e = edges({{"c", "x"}, {"a", "x"}, {"c", "x"}, {"b", "x"}});
  DependencyGraph graph = DependencyGraph::from_edges(e);
  ASSERT_EQ(graph.size(), 4u);
  std::vector<std::string> parents;
  for (NodeIndex p : graph.parents(*graph.find("x"))) parents.emplace_back(graph.id(p));
  EXPECT_EQ(parents, (std::vector<std::string>{"c", "a", "b"}));  // index order: first seen
  EXPECT_EQ(graph.children(*graph.find("c")).size(), 1u);
  EXPECT_TRUE(graph.parents(*graph.find("a")).empty());
  EXPECT_FALSE(graph.find("missing"));
}

TEST(DependencyGraph, WalksGiveLeastDepthAndHonourLimits) {
  // a -> b -> c -> d, and a -> d directly (a diamond with a short cut).
  auto e = edges({{"a", "b"}, {"b", "c"}, {"c", "d"}, {"a", "d"}});
  DependencyGraph graph = DependencyGraph::from_edges(e);
  GraphWalk all = walk_from(graph, "a", Direction::Downstream, std::nullopt);
  // d is reached at depth 1 through the short cut, not at 3, and it comes before c, which is one
  // level deeper.
  EXPECT_EQ(reached(graph, all),
            (std::vector<std::pair<std::string, std::uint64_t>>{{"b", 1}, {"d", 1}, {"c", 2}}));
  EXPECT_EQ(all.max_depth, 2u);

  GraphWalk one = walk_from(graph, "a", Direction::Downstream, 1);
  EXPECT_EQ(reached(graph, one),
            (std::vector<std::pair<std::string, std::uint64_t>>{{"b", 1}, {"d", 1}}));
  EXPECT_EQ(one.max_depth, 1u);

  // A limit of 0 expands nothing. The start itself is not listed, so the walk is empty.
  GraphWalk none = walk_from(graph, "a", Direction::Downstream, 0);
  EXPECT_TRUE(none.reached.empty());
  EXPECT_EQ(none.max_depth, 0u);

  GraphWalk up = walk_from(graph, "d", Direction::Upstream, std::nullopt);
  // a comes before c at the same depth, following their index order.
  EXPECT_EQ(reached(graph, up),
            (std::vector<std::pair<std::string, std::uint64_t>>{{"a", 1}, {"c", 1}, {"b", 2}}));
  EXPECT_TRUE(walk_from(graph, "unknown", Direction::Upstream, std::nullopt).reached.empty());
}

TEST(DependencyGraph, CycleNeverReachesTheStartAndWalkerIsReusable) {
  auto e = edges({{"a", "b"}, {"b", "a"}, {"b", "c"}});
  DependencyGraph graph = DependencyGraph::from_edges(e);
  GraphWalker walker(graph);
  NodeIndex a = *graph.find("a");
  // Repeating the same three walks on one walker checks that no state is left over from an earlier
  // walk.
  for (int round = 0; round < 3; ++round) {
    GraphWalk walk = walker.walk(a, Direction::Downstream, std::nullopt);
    EXPECT_EQ(reached(graph, walk),
              (std::vector<std::pair<std::string, std::uint64_t>>{{"b", 1}, {"c", 2}}));
    // Only b points at a, so a has one upstream node.
    EXPECT_EQ(walker.walk(a, Direction::Upstream, std::nullopt).reached.size(), 1u);
    // c's parent is b, and b's parent is a: two nodes.
    EXPECT_EQ(walker.walk(*graph.find("c"), Direction::Upstream, std::nullopt).reached.size(), 2u);
  }
}

}  // namespace
}  // namespace vorn
