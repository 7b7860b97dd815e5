/*
 * Turns a model's impact analysis into a terminal report. run_impact has analyze_impact build the
 * report, measures the time since `started`, and hands both to print_impact_report. That function
 * prints the blast-radius totals and layer counts, then keeps the affected models whose severity
 * is at or above the `--min-severity` threshold and prints each through print_model, coloured by
 * severity_label.
 */
#include "commands/impact.hpp"

#include "base/output.hpp"
#include "base/text_case.hpp"
#include "commands/report.hpp"

namespace vorn {

namespace {

Styled severity_label(Severity severity) {
  // Only Low, Medium and High return inside the switch; Critical and any other value reach the
  // final return, so every input gets a label.
  switch (severity) {
    case Severity::Low:
      return paint("[LOW]", Color::Green);
    case Severity::Medium:
      return paint("[MEDIUM]", Color::Yellow).bold();
    case Severity::High:
      return paint("[HIGH]", Color::BrightRed).bold();
    case Severity::Critical:
      break;
  }
  return paint("[CRITICAL]", Color::Red).bold();
}

void print_model(OutputStream& o, const ImpactedModel& m, const ImpactCmd& options) {
  o.write({paint("\n"), severity_label(m.severity), paint("\n")});
  o.write({paint("   Model: "), paint(m.name, Color::BrightWhite).bold(), paint("\n")});
  o.write({paint("   Path: "), dim(m.path), paint("\n")});
  o.print("   Depth from change: {}\n", m.depth);
  o.print("   Downstream models: {}\n", m.downstream_count);
  o.write({paint("   Materialization: "), paint(m.materialization, Color::Cyan), paint("\n")});
  if (!m.tags.empty()) {
    o.write({paint("   Tags: "), paint(join(m.tags, ", "), Color::Magenta), paint("\n")});
  }
  // The score is printed with one decimal; the tests list is printed only when asked for and
  // non-empty.
  if (options.show_criticality) {
    o.print("   Criticality score: {}\n", format_decimal(m.criticality_score, 1));
  }
  if (options.show_tests && !m.tests_to_rerun.empty()) {
    o.write(std::string_view("   Tests to re-run:\n"));
    for (const std::string& test : m.tests_to_rerun) {
      o.write({paint("      • "), paint(test, Color::BrightGreen), paint("\n")});
    }
  }
}

}  // namespace

Severity severity_threshold(std::string_view value) {
  // Lowercasing first lets "HIGH" or "High" match; an empty, misspelled or "low" value falls
  // through to Low.
  std::string lower = to_lower_unicode(value);
  if (lower == "medium") return Severity::Medium;
  if (lower == "high") return Severity::High;
  if (lower == "critical") return Severity::Critical;
  return Severity::Low;
}

void print_impact_report(const ImpactReport& report, const ImpactCmd& options, double seconds) {
  OutputStream& o = out();
  o.write({paint("\n"), report_rule(), paint("\n")});
  o.write({paint("Impact Analysis for Model: "),
           paint(report.model_name, Color::BrightWhite).bold(), paint("\n")});
  o.write({report_rule(), paint("\n")});
  o.write({paint("\n"), paint("BLAST RADIUS", Color::BrightCyan).bold(), paint("\n")});
  o.write({paint("   Total affected models: "),
           paint(std::to_string(report.total_affected), Color::BrightWhite), paint("\n")});
  o.print("   Max propagation depth: {}\n", report.max_depth);
  o.write({paint("   Critical models: "), paint(std::to_string(report.critical_count), Color::Red),
           paint("\n")});
  o.write({paint("   High severity models: "),
           paint(std::to_string(report.high_count), Color::BrightRed), paint("\n")});
  if (!report.models_by_layer.empty()) {
    o.write(std::string_view("\n   Affected by layer:\n"));
    for (const auto& [layer, count] : report.models_by_layer) {
      o.write({paint("      "), paint(layer, Color::BrightWhite), paint(": "),
               paint(std::to_string(count), Color::Yellow), paint("\n")});
    }
  }

  // The full totals above are printed before this filter, so the counts stay the same whatever the
  // threshold.
  const Severity threshold = severity_threshold(options.min_severity);
  // Pointers into report.affected keep the report's order and are valid while `report` lives,
  // which spans this whole call.
  std::vector<const ImpactedModel*> shown;
  for (const ImpactedModel& m : report.affected) {
    if (m.severity >= threshold) shown.push_back(&m);
  }
  // A filter that removes every model still prints a line, so an empty result is not mistaken for
  // a failure.
  if (shown.empty()) {
    o.write({paint("\n"), dim("No affected models match the severity filter."), paint("\n")});
  } else {
    o.write({paint("\n"), report_rule(), paint("\n")});
    o.write({paint("AFFECTED MODELS", Color::BrightYellow).bold(),
             paint(fmt::format(" ({} shown)\n", shown.size())).own()});
    o.write({report_rule(), paint("\n")});
    for (const ImpactedModel* m : shown) print_model(o, *m, options);
  }

  o.write({paint("\n"), report_rule(), paint("\n")});
  o.print("\nImpact analysis completed in {}s\n", format_decimal(seconds, 3));
}

Status run_impact(const ImpactCmd& options, const TarqManifest& manifest,
                  std::chrono::steady_clock::time_point started) {
  // A failed analysis returns before the clock is read or anything is printed.
  Result<ImpactReport> report = analyze_impact(manifest, options.model, options.max_depth,
                                               options.filter, options.path_filter);
  if (!report) return std::unexpected(std::move(report.error()));
  // The steady clock never goes back, so the difference is never negative.
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  print_impact_report(*report, options, seconds);
  return {};
}

}  // namespace vorn
