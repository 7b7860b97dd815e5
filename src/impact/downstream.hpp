#pragma once

// How many nodes lie downstream of each of a set of nodes.
//
// One walk per node costs the sum of everything each one reaches, which on a
// large, densely connected project grows with the square of its size. These
// counts are exact all the same but shared: the part of the graph below the
// nodes is cut into its strongly connected components, and each component's
// set of reachable nodes is built from its children's sets as bit rows, in
// slices of the node range when the rows would not fit the memory budget.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "lineage/graph.hpp"

namespace vorn {

// Words of 64 bits the bit rows may take at once (32 MiB).
inline constexpr std::size_t kDownstreamBudgetWords = std::size_t{4} << 20;

// For each of `nodes`, in order, the number of distinct nodes reachable from
// it through children, itself not counted even when a cycle leads back to it.
std::vector<std::uint64_t> count_downstream(const DependencyGraph& graph,
                                            std::span<const NodeIndex> nodes,
                                            std::size_t budget_words = kDownstreamBudgetWords);

}  // namespace vorn
