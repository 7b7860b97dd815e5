#pragma once

// What a change to one model reaches: every model downstream of it, each with
// its distance, how many models depend on it in turn, a criticality score, a
// severity and the column tests to run again, most critical first.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "records/records.hpp"

namespace vorn {

// In rising order; the report's `--min-severity` compares by this order.
enum class Severity : std::uint8_t { Low = 0, Medium = 1, High = 2, Critical = 3 };

struct ImpactedModel {
  std::string name;
  std::string path;
  std::string materialization;
  std::vector<std::string> tags;
  std::vector<std::string> tests_to_rerun;  // "{column}.{test}"
  std::uint64_t depth = 0;                  // 1: a direct dependant
  double criticality_score = 0;
  std::uint64_t downstream_count = 0;  // everything below it, itself not counted
  Severity severity = Severity::Low;
  bool operator==(const ImpactedModel&) const = default;
};

struct ImpactReport {
  std::string model_name;
  std::vector<ImpactedModel> affected;
  NameMap<std::uint64_t> models_by_layer;  // "staging", "marts", "intermediate", "other"
  std::uint64_t total_affected = 0;
  std::uint64_t max_depth = 0;
  std::uint64_t critical_count = 0;
  std::uint64_t high_count = 0;
};

// Walks the lineage downstream from `model` (one trailing ".sql" removed), at
// most `max_depth` edges away (0 reaches nothing), and keeps the models whose
// name `filter` finds (unanchored) and whose path holds `path_filter` (both
// lowercased, "\" read as "/"). The model is looked up before the filter is
// compiled. `affected` is sorted by score, highest first, then by depth, then
// by name.
Result<ImpactReport> analyze_impact(const TarqManifest& manifest, std::string_view model,
                                    std::optional<std::uint64_t> max_depth,
                                    const std::optional<std::string>& filter,
                                    const std::optional<std::string>& path_filter);

// The parts of the score and severity, for the analysis and its tests.
double criticality_score(const ModelInfo& model, std::uint64_t depth,
                         std::uint64_t downstream_count);
Severity impact_severity(const ModelInfo& model, std::uint64_t downstream_count, double score);

// The layer the analysis counts a model under, from its stored path:
// "staging", "marts", "intermediate" or "other".
std::string_view impact_layer(std::string_view path);

}  // namespace vorn
