#include "impact/downstream.hpp"

#include <algorithm>
#include <bit>
#include <limits>

namespace vorn {

namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// Adjacency in compressed form: the neighbours of n are
// targets[offsets[n] .. offsets[n + 1]).
struct Compressed {
  std::vector<std::uint32_t> offsets{0};
  std::vector<std::uint32_t> targets;
  std::span<const std::uint32_t> of(std::uint32_t n) const {
    return {targets.data() + offsets[n], targets.data() + offsets[n + 1]};
  }
};

// The part of the graph below `nodes`, renumbered 0.. in the order reached.
struct Below {
  std::vector<NodeIndex> nodes;      // local -> graph
  std::vector<std::uint32_t> local;  // graph -> local, kNone outside
  Compressed children;
};

Below collect_below(const DependencyGraph& graph, std::span<const NodeIndex> starts) {
  Below below;
  below.local.assign(graph.size(), kNone);
  auto reach = [&](NodeIndex n) {
    if (below.local[n] != kNone) return;
    below.local[n] = static_cast<std::uint32_t>(below.nodes.size());
    below.nodes.push_back(n);
  };
  for (NodeIndex s : starts) reach(s);
  for (std::size_t head = 0; head < below.nodes.size(); ++head) {
    for (NodeIndex child : graph.children(below.nodes[head])) reach(child);
  }
  // Every child of a node below is below as well.
  for (NodeIndex n : below.nodes) {
    for (NodeIndex child : graph.children(n)) below.children.targets.push_back(below.local[child]);
    below.children.offsets.push_back(static_cast<std::uint32_t>(below.children.targets.size()));
  }
  return below;
}

// Strongly connected components (Tarjan's, without recursion so that a long
// chain cannot exhaust the stack). Components are numbered in the order they
// are completed: every component reachable from another has a smaller
// number.
std::vector<std::uint32_t> components(const Compressed& children, std::size_t n,
                                      std::uint32_t& count) {
  std::vector<std::uint32_t> order(n, kNone), low(n, 0), component(n, kNone);
  std::vector<std::uint32_t> stack;
  struct Frame {
    std::uint32_t node;
    std::uint32_t next;  // position among its children
  };
  std::vector<Frame> frames;
  std::uint32_t counter = 0;
  count = 0;
  auto open = [&](std::uint32_t v) {
    order[v] = low[v] = counter++;
    stack.push_back(v);
    frames.push_back({v, children.offsets[v]});
  };
  for (std::uint32_t root = 0; root < n; ++root) {
    if (order[root] != kNone) continue;
    open(root);
    while (!frames.empty()) {
      const std::uint32_t u = frames.back().node;
      if (frames.back().next < children.offsets[u + 1]) {
        const std::uint32_t v = children.targets[frames.back().next++];
        if (order[v] == kNone) {
          open(v);
        } else if (component[v] == kNone) {  // still on the stack
          low[u] = std::min(low[u], order[v]);
        }
        continue;
      }
      if (low[u] == order[u]) {
        std::uint32_t v;
        do {
          v = stack.back();
          stack.pop_back();
          component[v] = count;
        } while (v != u);
        ++count;
      }
      frames.pop_back();
      if (!frames.empty()) {
        const std::uint32_t parent = frames.back().node;
        low[parent] = std::min(low[parent], low[u]);
      }
    }
  }
  return component;
}

Compressed group(std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs, std::size_t n) {
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  Compressed c;
  c.offsets.assign(n + 1, 0);
  c.targets.reserve(pairs.size());
  for (const auto& [from, to] : pairs) {
    ++c.offsets[from + 1];
    c.targets.push_back(to);
  }
  for (std::size_t i = 0; i < n; ++i) c.offsets[i + 1] += c.offsets[i];
  return c;
}

}  // namespace

std::vector<std::uint64_t> count_downstream(const DependencyGraph& graph,
                                            std::span<const NodeIndex> nodes,
                                            std::size_t budget_words) {
  if (nodes.empty()) return {};
  const Below below = collect_below(graph, nodes);
  const std::size_t n = below.nodes.size();
  std::uint32_t count = 0;
  const std::vector<std::uint32_t> component = components(below.children, n, count);

  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  pairs.reserve(n);
  for (std::uint32_t v = 0; v < n; ++v) pairs.emplace_back(component[v], v);
  const Compressed members = group(pairs, count);
  pairs.clear();
  for (std::uint32_t v = 0; v < n; ++v) {
    for (std::uint32_t w : below.children.of(v)) {
      if (component[w] != component[v]) pairs.emplace_back(component[v], component[w]);
    }
  }
  const Compressed below_of = group(pairs, count);

  // A lone node without children reaches nothing and needs no row; its
  // parents set its bit directly.
  std::vector<std::uint32_t> row(count, kNone);
  std::uint32_t rows = 0;
  for (std::uint32_t c = 0; c < count; ++c) {
    if (members.of(c).size() > 1 || !below_of.of(c).empty()) row[c] = rows++;
  }

  // reached[c]: nodes reachable from component c, its own members included.
  std::vector<std::uint64_t> reached(count, 1);
  const std::size_t all_words = (n + 63) / 64;
  const std::size_t words =
      rows == 0 ? 0 : std::clamp<std::size_t>(budget_words / rows, 1, all_words);
  std::vector<std::uint64_t> bits(static_cast<std::size_t>(rows) * words);
  for (std::size_t first = 0; rows > 0 && first < all_words; first += words) {
    // This slice covers the nodes [lo, lo + 64 * span).
    const std::size_t span = std::min(words, all_words - first);
    const std::size_t lo = first * 64;
    auto set = [&](std::uint64_t* r, std::uint32_t v) {
      if (v >= lo && v - lo < span * 64) r[(v - lo) / 64] |= std::uint64_t{1} << ((v - lo) % 64);
    };
    // Components in completion order: every component below another is done
    // before it.
    for (std::uint32_t c = 0; c < count; ++c) {
      if (row[c] == kNone) continue;
      std::uint64_t* r = bits.data() + static_cast<std::size_t>(row[c]) * words;
      std::fill(r, r + span, 0);
      for (std::uint32_t v : members.of(c)) set(r, v);
      for (std::uint32_t d : below_of.of(c)) {
        if (row[d] == kNone) {
          set(r, members.of(d)[0]);
          continue;
        }
        const std::uint64_t* s = bits.data() + static_cast<std::size_t>(row[d]) * words;
        for (std::size_t i = 0; i < span; ++i) r[i] |= s[i];
      }
      std::uint64_t ones = 0;
      for (std::size_t i = 0; i < span; ++i)
        ones += static_cast<std::uint64_t>(std::popcount(r[i]));
      if (first == 0) reached[c] = 0;
      reached[c] += ones;
    }
  }

  std::vector<std::uint64_t> counts;
  counts.reserve(nodes.size());
  for (NodeIndex node : nodes) counts.push_back(reached[component[below.local[node]]] - 1);
  return counts;
}

}  // namespace vorn
