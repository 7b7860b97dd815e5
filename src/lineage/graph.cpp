#include "lineage/graph.hpp"

#include <algorithm>
#include <utility>

namespace vorn {

namespace {

NodeIndex intern(std::string_view id, std::vector<std::string_view>& ids,
                 std::unordered_map<std::string_view, NodeIndex>& index) {
  auto [it, inserted] = index.try_emplace(id, static_cast<NodeIndex>(ids.size()));
  if (inserted) ids.push_back(id);
  return it->second;
}

// Turns (node, neighbour) pairs into sorted, de-duplicated neighbour lists.
void compress(std::vector<std::pair<NodeIndex, NodeIndex>>& pairs, std::size_t nodes,
              std::vector<std::uint32_t>& offsets, std::vector<NodeIndex>& targets) {
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  offsets.assign(nodes + 1, 0);
  targets.resize(pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    ++offsets[pairs[i].first + 1];
    targets[i] = pairs[i].second;
  }
  for (std::size_t n = 0; n < nodes; ++n) offsets[n + 1] += offsets[n];
}

}  // namespace

DependencyGraph DependencyGraph::from_edges(const std::vector<LineageEdge>& edges) {
  DependencyGraph graph;
  graph.ids_.reserve(edges.size() + 1);
  graph.index_.reserve(edges.size() + 1);
  std::vector<std::pair<NodeIndex, NodeIndex>> up;
  std::vector<std::pair<NodeIndex, NodeIndex>> down;
  up.reserve(edges.size());
  down.reserve(edges.size());
  for (const LineageEdge& edge : edges) {
    NodeIndex from = intern(edge.from, graph.ids_, graph.index_);
    NodeIndex to = intern(edge.to, graph.ids_, graph.index_);
    up.emplace_back(to, from);
    down.emplace_back(from, to);
  }
  compress(up, graph.ids_.size(), graph.parent_offsets_, graph.parent_targets_);
  compress(down, graph.ids_.size(), graph.child_offsets_, graph.child_targets_);
  return graph;
}

std::optional<NodeIndex> DependencyGraph::find(std::string_view id) const {
  auto it = index_.find(id);
  if (it == index_.end()) return std::nullopt;
  return it->second;
}

void GraphWalker::begin(NodeIndex start) {
  if (++stamp_ == 0) {  // the stamp wrapped: forget every old mark
    std::fill(mark_.begin(), mark_.end(), 0);
    stamp_ = 1;
  }
  queue_.clear();
  mark_[start] = stamp_;
  queue_.push_back({start, 0});
}

GraphWalk GraphWalker::walk(NodeIndex start, Direction direction,
                            std::optional<std::uint64_t> limit) {
  begin(start);
  // Marking a node when it is queued gives the same set and depths as
  // marking it when it is taken: the queue holds depths in order, so the
  // first time a node is queued is at its least distance.
  for (std::size_t head = 0; head < queue_.size(); ++head) {
    ReachedNode current = queue_[head];
    if (limit && current.depth >= *limit) continue;
    for (NodeIndex next : graph_->next(current.node, direction)) {
      if (mark_[next] == stamp_) continue;
      mark_[next] = stamp_;
      queue_.push_back({next, current.depth + 1});
    }
  }
  GraphWalk result;
  result.reached.assign(queue_.begin() + 1, queue_.end());
  if (!result.reached.empty()) result.max_depth = result.reached.back().depth;
  return result;
}

}  // namespace vorn
