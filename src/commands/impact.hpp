#pragma once

// The `impact` report: the blast radius of a change to one model, narrowed
// to a minimum severity.

#include <chrono>
#include <string_view>

#include "base/error.hpp"
#include "commands/options.hpp"
#include "impact/impact.hpp"
#include "records/records.hpp"

namespace vorn {

// `--min-severity`, lowercased: one of the four level names, else low.
Severity severity_threshold(std::string_view value);

// Prints `report`; `seconds` is the time shown on the last line.
void print_impact_report(const ImpactReport& report, const ImpactCmd& options, double seconds);

// The handler: analyses the manifest just rebuilt and prints the report
// with the time since `started` (taken after the rebuild). An error of
// the analysis is returned before anything is printed.
Status run_impact(const ImpactCmd& options, const TarqManifest& manifest,
                  std::chrono::steady_clock::time_point started);

}  // namespace vorn
