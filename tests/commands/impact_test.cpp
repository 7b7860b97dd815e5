/*
 * Checks the text that print_impact_report writes for an ImpactReport, and that run_impact fails
 * without output for an unknown model. A fixture builds a two-model report: one High model at
 * depth 1 and one Low model at depth 2. Each test prints it with different options and compares
 * the standard output captured by the ReportTest base. Together the tests fix the layout, a
 * severity filter that hides models but keeps the blast-radius counts, how threshold names map to
 * Severity, the colour codes, and that a failed analysis prints nothing.
 */
#include "commands/impact.hpp"

#include <gtest/gtest.h>

#include "capture.hpp"

namespace vorn {
namespace {

// Eighty double bars (U+2550), the rule drawn above and below the report headings. It is built
// once so each expected text can be joined around it.
const std::string kRule = [] {
  std::string s;
  for (int i = 0; i < 80; ++i) s += "\u2550";
  return s;
}();

// Fixed defaults are depth 1, two downstream models and a table materialization. The path comes
// from the name, so "orders" gives models/marts/orders.sql. Tests change single fields through
// back() after each push.
ImpactedModel impacted(std::string name, Severity severity, double score) {
  ImpactedModel m;
  m.name = std::move(name);
  m.path = "models/marts/" + m.name + ".sql";
  m.materialization = "table";
  m.depth = 1;
  m.downstream_count = 2;
  m.criticality_score = score;
  m.severity = severity;
  return m;
}

class ImpactReportTest : public testing::ReportTest {
 protected:
  // The summary counts are set by hand and are not derived from affected. No critical count is
  // set, so the output shows "Critical models: 0" even though no model is Critical.
  ImpactReportTest() {
    report.model_name = "stg_orders";
    report.affected.push_back(impacted("orders", Severity::High, 45));
    report.affected.back().tags = {"finance", "daily"};
    report.affected.back().tests_to_rerun = {"id.unique", "id.not_null"};
    report.affected.push_back(impacted("revenue", Severity::Low, 12.25));
    report.affected.back().depth = 2;
    report.affected.back().downstream_count = 0;
    report.affected.back().materialization = "view";
    report.models_by_layer = {{"marts", 2}};
    report.total_affected = 2;
    report.max_depth = 2;
    report.high_count = 1;
  }
  ImpactReport report;
};

// Both switches add the criticality score and the tests lines. 45 prints as 45.0. 12.25 is exact
// in binary, so one decimal gives the even 12.2. The elapsed 0.0125 is not exact in binary and
// sits just above the half, so it prints as 0.013s. Only orders has tags and tests, so revenue
// prints neither line.
TEST_F(ImpactReportTest, FullReportWithScoresAndTests) {
  print_impact_report(report, {.show_tests = true, .show_criticality = true}, 0.0125);
  EXPECT_EQ(stdout_text(), "\n" + kRule +
                               "\n"
                               "Impact Analysis for Model: stg_orders\n" +
                               kRule +
                               "\n"
                               "\nBLAST RADIUS\n"
                               "   Total affected models: 2\n"
                               "   Max propagation depth: 2\n"
                               "   Critical models: 0\n"
                               "   High severity models: 1\n"
                               "\n   Affected by layer:\n"
                               "      marts: 2\n"
                               "\n" +
                               kRule +
                               "\n"
                               "AFFECTED MODELS (2 shown)\n" +
                               kRule +
                               "\n"
                               "\n[HIGH]\n"
                               "   Model: orders\n"
                               "   Path: models/marts/orders.sql\n"
                               "   Depth from change: 1\n"
                               "   Downstream models: 2\n"
                               "   Materialization: table\n"
                               "   Tags: finance, daily\n"
                               "   Criticality score: 45.0\n"
                               "   Tests to re-run:\n"
                               "      • id.unique\n"
                               "      • id.not_null\n"
                               "\n[LOW]\n"
                               "   Model: revenue\n"
                               "   Path: models/marts/revenue.sql\n"
                               "   Depth from change: 2\n"
                               "   Downstream models: 0\n"
                               "   Materialization: view\n"
                               "   Criticality score: 12.2\n"
                               "\n" +
                               kRule +
                               "\n"
                               "\nImpact analysis completed in 0.013s\n");
}

// A CRITICAL threshold hides both models, so the AFFECTED MODELS header is replaced by a message,
// yet the high-severity and layer counts still show the full report.
TEST_F(ImpactReportTest, ThresholdHidesModelsButNotTheirCounts) {
  print_impact_report(report, {.min_severity = "CRITICAL"}, 0);
  std::string text = stdout_text();
  EXPECT_NE(text.find("   High severity models: 1\n\n   Affected by layer:\n      marts: 2\n"
                      "\nNo affected models match the severity filter.\n\n" +
                      kRule + "\n\nImpact analysis completed in 0.000s\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("AFFECTED MODELS"), std::string::npos);

  // The threshold name is matched in any case: "High" keeps orders and drops the Low model
  // revenue, so the header counts 1 shown.
  print_impact_report(report, {.min_severity = "High"}, 0);
  text = stdout_text();
  EXPECT_NE(text.find("AFFECTED MODELS (1 shown)\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("revenue"), std::string::npos);
  // Neither the score nor the tests without their switches.
  EXPECT_EQ(text.find("Criticality score"), std::string::npos);
  EXPECT_EQ(text.find("Tests to re-run"), std::string::npos);
}

// Only the four level names match, in any letter case. Anything else falls back to Low: a leading
// space, an empty string, a prefix such as "crit", or an unknown word.
TEST(SeverityThreshold, LevelNamesInAnyCaseElseLow) {
  const std::pair<const char*, Severity> cases[] = {
      {"low", Severity::Low},    {"MEDIUM", Severity::Medium},
      {"High", Severity::High},  {"critical", Severity::Critical},
      {"severe", Severity::Low}, {" high", Severity::Low},
      {"", Severity::Low},       {"crit", Severity::Low},
  };
  for (const auto& [text, level] : cases) EXPECT_EQ(severity_threshold(text), level) << text;
}

// Each label gets its own colour: critical is bold red (1;31), medium is bold yellow (1;33) and
// low is plain green (32). Tags are magenta and paths dim. In the heading only the words are
// bright yellow bold; the shown count stays plain.
TEST_F(ImpactReportTest, LabelColours) {
  set_color_enabled(true);
  report.affected = {impacted("a", Severity::Critical, 90), impacted("b", Severity::Medium, 20),
                     impacted("c", Severity::Low, 1)};
  report.affected.back().tags = {"x"};
  print_impact_report(report, {}, 0);
  std::string text = stdout_text();
  EXPECT_NE(text.find("\n\x1b[1;31m[CRITICAL]\x1b[0m\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n\x1b[1;33m[MEDIUM]\x1b[0m\n"), std::string::npos);
  EXPECT_NE(text.find("\n\x1b[32m[LOW]\x1b[0m\n"), std::string::npos);
  EXPECT_NE(text.find("   Tags: \x1b[35mx\x1b[0m\n"), std::string::npos);
  EXPECT_NE(text.find("   Path: \x1b[2mmodels/marts/c.sql\x1b[0m\n"), std::string::npos);
  EXPECT_NE(text.find("\x1b[1;93mAFFECTED MODELS\x1b[0m (3 shown)\n"), std::string::npos);
}

// The manifest is empty. The error names 'orders', so the trailing .sql of the requested model is
// removed before the lookup, and the failure happens before any output.
TEST_F(ImpactReportTest, AnalysisErrorPrintsNothing) {
  TarqManifest manifest;
  auto result = run_impact({.model = "orders.sql"}, manifest, std::chrono::steady_clock::now());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), Error("Model 'orders' not found in manifest"));
  EXPECT_EQ(stdout_text(), "");
}

}  // namespace
}  // namespace vorn
