/*
 * Checks that count_downstream gives, for each chosen node, the same count as the size of a full
 * downstream GraphWalker walk from it. Random graphs are tested under several budget values, then
 * a long chain and a ring. Each budget must give identical results, so the way the work is sliced
 * never shows in the counts.
 */
#include "impact/downstream.hpp"

#include <gtest/gtest.h>

#include <random>

namespace vorn {
namespace {

std::string id(std::size_t i) {
  return "n" + std::to_string(i);
}

// The shared counts equal one walk per node, whatever the slicing of the
// rows: big cycles, self loops, diamonds, sinks reached from many parents.
TEST(CountDownstream, EqualsOneWalkPerNodeInEverySlicing) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    const std::size_t n = 2 + rng() % 400;
    std::vector<LineageEdge> edges;
    const std::size_t m = rng() % (4 * n);
    for (std::size_t e = 0; e < m; ++e) {
      std::size_t a = rng() % n, b = rng() % n;
      // Seven in eight edges are turned to point forward. The rest may point backward and close
      // cycles, and a equal to b gives a self loop.
      if (rng() % 8 != 0 && a > b) std::swap(a, b);
      edges.push_back({id(a), id(b), "ref"});
    }
    const DependencyGraph graph = DependencyGraph::from_edges(edges);
    std::vector<NodeIndex> nodes;
    for (NodeIndex v = 0; v < graph.size(); ++v) {
      if (rng() % 2 == 0) nodes.push_back(v);
    }
    GraphWalker walker(graph);
    std::vector<std::uint64_t> expected;
    for (NodeIndex v : nodes) {
      // The reference count is the size of the reached list, which never includes the start
      // itself.
      expected.push_back(walker.walk(v, Direction::Downstream, std::nullopt).reached.size());
    }
    for (std::size_t budget :
         {std::size_t{1}, std::size_t{3}, std::size_t{64}, kDownstreamBudgetWords}) {
      EXPECT_EQ(count_downstream(graph, nodes, budget), expected)
          << "seed " << seed << " budget " << budget;
    }
  }
}

TEST(CountDownstream, LongChainAndRing) {
  const std::size_t n = 50000;
  std::vector<LineageEdge> edges;
  for (std::size_t i = 1; i < n; ++i) edges.push_back({id(i - 1), id(i), "ref"});
  DependencyGraph chain = DependencyGraph::from_edges(edges);
  std::vector<NodeIndex> ends = {*chain.find(id(0)), *chain.find(id(n / 2)),
                                 *chain.find(id(n - 1))};
  // From n0 every later node is reached: 49999. From n25000 the nodes n25001 to n49999 are
  // reached: 24999. The last node has no children.
  EXPECT_EQ(count_downstream(chain, ends), (std::vector<std::uint64_t>{n - 1, n / 2 - 1, 0}));

  // Closing the chain into a ring: every node reaches all the others.
  edges.push_back({id(n - 1), id(0), "ref"});
  DependencyGraph ring = DependencyGraph::from_edges(edges);
  ends = {*ring.find(id(0)), *ring.find(id(n - 1))};
  // A budget of 2 forces many slices over the 50000 nodes. Each start still counts the other n - 1
  // nodes, not itself.
  EXPECT_EQ(count_downstream(ring, ends, 2), (std::vector<std::uint64_t>{n - 1, n - 1}));
}

}  // namespace
}  // namespace vorn
