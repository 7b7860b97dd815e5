#pragma once

// The compact form of `lineage`: one line per model, upstream models first,
// the traced model in the middle and downstream models last, each indented by
// its distance and marked with its direction, then a short block of counts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "lineage/trace.hpp"

namespace vorn {

struct SimpleLineageEntry {
  std::string name;
  // Negative upstream (-1: a direct parent), 0 for the traced model,
  // positive downstream.
  std::int32_t depth = 0;
  bool is_target = false;
  bool operator==(const SimpleLineageEntry&) const = default;
};

struct SimpleLineage {
  std::string model_name;                   // exactly as passed in (a trailing ".sql" stays)
  std::vector<SimpleLineageEntry> entries;  // by depth, ascending
  LineageStatistics statistics;
  bool operator==(const SimpleLineage&) const = default;
};

// Traces the model with these arguments (as trace_lineage) and gives every
// model its signed distance. A model that lies both upstream and downstream
// (a cycle through the target) is listed once in each direction, with the
// distance of that direction.
Result<SimpleLineage> build_simple_lineage(const TarqManifest& manifest,
                                           std::string_view model_name, bool upstream,
                                           bool downstream, bool show_columns,
                                           std::optional<std::uint64_t> upstream_limit,
                                           std::optional<std::uint64_t> downstream_limit);

// Writes the list and its statistics to standard output.
void print_simple_lineage(const SimpleLineage& lineage);

}  // namespace vorn
