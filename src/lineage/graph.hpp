#pragma once

// The manifest's lineage edges as a graph of integers: every identifier is
// interned once, and each node keeps its direct parents (upstream) and
// children (downstream) as sorted lists without repeats. Walks are breadth
// first and give every node at its least distance.
//
// The lineage trace, the impact analysis and `run` all walk this graph, so it
// stays small and knows nothing of models or sources.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "records/records.hpp"

namespace vorn {

using NodeIndex = std::uint32_t;

enum class Direction { Upstream, Downstream };

class DependencyGraph {
 public:
  DependencyGraph() = default;

  // Borrows the identifiers of `edges`: they must outlive the graph.
  static DependencyGraph from_edges(const std::vector<LineageEdge>& edges);

  std::size_t size() const { return ids_.size(); }
  std::optional<NodeIndex> find(std::string_view id) const;
  std::string_view id(NodeIndex node) const { return ids_[node]; }

  std::span<const NodeIndex> parents(NodeIndex node) const {
    return neighbours(parent_offsets_, parent_targets_, node);
  }
  std::span<const NodeIndex> children(NodeIndex node) const {
    return neighbours(child_offsets_, child_targets_, node);
  }
  std::span<const NodeIndex> next(NodeIndex node, Direction direction) const {
    return direction == Direction::Upstream ? parents(node) : children(node);
  }

 private:
  static std::span<const NodeIndex> neighbours(const std::vector<std::uint32_t>& offsets,
                                               const std::vector<NodeIndex>& targets,
                                               NodeIndex node) {
    return {targets.data() + offsets[node], targets.data() + offsets[node + 1]};
  }

  std::vector<std::string_view> ids_;
  std::unordered_map<std::string_view, NodeIndex> index_;
  // Compressed adjacency: the neighbours of node n are
  // targets[offsets[n] .. offsets[n + 1]), sorted by index.
  std::vector<std::uint32_t> parent_offsets_{0};
  std::vector<NodeIndex> parent_targets_;
  std::vector<std::uint32_t> child_offsets_{0};
  std::vector<NodeIndex> child_targets_;
};

struct ReachedNode {
  NodeIndex node;
  std::uint64_t depth;
};

struct GraphWalk {
  // Every node reached, the start left out, in the order the walk reached
  // them (by depth, then by neighbour order).
  std::vector<ReachedNode> reached;
  // The greatest depth of any node reached; 0 when nothing was.
  std::uint64_t max_depth = 0;
};

// Breadth-first walks over one graph. The walker keeps its visited marks and
// queue between walks, so many walks over a large graph cost only what each
// one reaches.
class GraphWalker {
 public:
  explicit GraphWalker(const DependencyGraph& graph) : graph_(&graph), mark_(graph.size(), 0) {}

  // Walks from `start` in `direction`. A node at exactly `limit` is reached
  // but not expanded, so a limit of 0 reaches nothing; a cycle back to the
  // start never reaches the start.
  GraphWalk walk(NodeIndex start, Direction direction, std::optional<std::uint64_t> limit);

 private:
  void begin(NodeIndex start);

  const DependencyGraph* graph_;
  std::vector<std::uint32_t> mark_;  // == stamp_: visited in the current walk
  std::uint32_t stamp_ = 0;
  std::vector<ReachedNode> queue_;
};

}  // namespace vorn
