#pragma once

// The compact form of `lineage`: one line per model, upstream models first,
// the traced model in the middle and downstream models last, each indented by
// its distance and marked with its direction, then a short block of counts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Gives every model of `trace` its signed distance, from unlimited walks of
// `maps` (built from the traced manifest); `model_name` is the name as typed,
// for the traced model's row. A model that lies both upstream and downstream
// (a cycle through the target) is listed once in each direction, with the
// distance of that direction.
SimpleLineage build_simple_lineage(const DependencyMaps& maps, const LineageResult& trace,
                                   std::string_view model_name);

// Writes the list and its statistics to standard output.
void print_simple_lineage(const SimpleLineage& lineage);

}  // namespace vorn
