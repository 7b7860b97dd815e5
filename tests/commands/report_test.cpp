/*
 * Unit checks for the shared report helpers: layer and path matching, name-filter compilation,
 * rounding of percents and decimals, model-name normalisation, the default materialization,
 * byte-order sorting and the report rule. The table-driven cases fix the exact matching rules that
 * the list and other report tests rely on.
 */
#include "commands/report.hpp"

#include <gtest/gtest.h>

namespace vorn {
namespace {

// One path and one typed value, with the result expected from each of the two filters for that
// pair.
struct FilterCase {
  const char* path;
  const char* value;
  bool layer;    // expected for --layer
  bool path_ok;  // expected for --path
};

// The cases show the layer rules: the match ignores case, including É against é; it needs "/" just
// before the layer; and a "\" before it counts only when a "/" follows. The path filter is a
// substring match that ignores case and treats "\" and "/" alike, so "MODELS\Core" matches
// models/core.
TEST(ReportFilters, LayerAndPathRules) {
  const FilterCase cases[] = {
      {"models/staging/stg_orders.sql", "Staging", true, true},
      // "/" + layer is enough: nothing has to follow it.
      {"models/staging_archive/x.sql", "staging", true, true},
      {"models/core/staging.sql", "staging", true, true},
      // The first folder of a relative path has no separator before it.
      {"models/core/orders.sql", "models", false, true},
      {"models/marts/orders.sql", "MARTS", true, true},
      // Windows separators: "\" + layer + "/" counts, "\" + layer + "\" does not.
      {"models\\marts/orders.sql", "MARTS", true, true},
      {"models\\marts\\orders.sql", "MARTS", false, true},
      // A backslash before the layer needs a "/" after it.
      {"models\\marts\\orders.sql", "marts\\orders", false, true},
      {"Models/ÉTÉ/a.sql", "été", true, true},
      {"models/core/orders.sql", "MODELS\\Core", false, true},
      {"models/core/orders.sql", "marts", false, false},
      // The layer is text, not a pattern.
      {"models/stg/a.sql", "st.", false, false},
  };
  // Every pair is checked against both filters, with the pair named in any failure.
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " / " + c.value);
    EXPECT_EQ(layer_matches(c.path, c.value), c.layer);
    EXPECT_EQ(path_matches(c.path, c.value), c.path_ok);
  }
}

// The pattern may match anywhere in the name and is case-sensitive. No pattern at all accepts
// every name.
TEST(ReportFilters, FilterIsUnanchoredAndCaseSensitive) {
  auto filter = compile_filter(std::string("stg"));
  ASSERT_TRUE(filter.has_value());
  EXPECT_TRUE(*filter_accepts(*filter, "my_stg_orders"));
  EXPECT_FALSE(*filter_accepts(*filter, "STG_orders"));
  auto none = compile_filter(std::nullopt);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(*filter_accepts(*none, "anything"));
}

// A bad pattern gives the regex engine's own message, which is not empty, with no wrapping causes.
TEST(ReportFilters, BadPatternIsTheEnginesMessageWithoutContext) {
  auto filter = compile_filter(std::string("("));
  ASSERT_FALSE(filter.has_value());
  EXPECT_FALSE(filter.error().message().empty());
  EXPECT_TRUE(filter.error().causes().empty());
}

TEST(ReportNumbers, ExactHalvesGoToEven) {
  EXPECT_EQ(format_percent(3, 8), "38");  // 37.5
  EXPECT_EQ(format_percent(1, 8), "12");  // 12.5
  EXPECT_EQ(format_percent(2, 3), "67");
  EXPECT_EQ(format_percent(1, 3), "33");
  EXPECT_EQ(format_percent(0, 5), "0");
  EXPECT_EQ(format_percent(5, 5), "100");
  EXPECT_EQ(format_decimal(0.5, 0), "0");
  EXPECT_EQ(format_decimal(2.5, 0), "2");
  EXPECT_EQ(format_decimal(0.125, 2), "0.12");
  EXPECT_EQ(format_decimal(0.375, 2), "0.38");
  EXPECT_EQ(format_decimal(1.25, 1), "1.2");
  EXPECT_EQ(format_decimal(7.0, 1), "7.0");
}

// Only one lowercase ".sql" suffix is removed. A bare ".sql" leaves an empty name, and "sql"
// without the dot stays as it is.
TEST(ReportNames, TrailingSqlIsRemovedOnce) {
  EXPECT_EQ(normalize_model_name("orders.sql"), "orders");
  EXPECT_EQ(normalize_model_name("a.sql.sql"), "a.sql");
  EXPECT_EQ(normalize_model_name("orders.SQL"), "orders.SQL");
  EXPECT_EQ(normalize_model_name(".sql"), "");
  EXPECT_EQ(normalize_model_name("sql"), "sql");
  EXPECT_EQ(model_not_found_error("x").message(), "Model 'x' not found in manifest");
}

// A missing or non-text "materialized" value both give view.
TEST(ReportNames, MaterializationIsATextOrView) {
  ModelInfo m;
  EXPECT_EQ(materialization(m), "view");
  m.config["materialized"] = JsonValue(std::int64_t{3});
  EXPECT_EQ(materialization(m), "view");
  m.config["materialized"] = JsonValue("table");
  EXPECT_EQ(materialization(m), "table");
}

// Plain byte comparison: capitals sort before "_", which sorts before lowercase. A prefix sorts
// before its longer forms, and the multi-byte UTF-8 "été" sorts after all ASCII names.
TEST(ReportNames, ByteOrder) {
  std::vector<std::string> names = {"stg_a2", "alpha", "Zeta", "stg_a", "été", "_x"};
  sort_bytewise(names);
  EXPECT_EQ(names, (std::vector<std::string>{"Zeta", "_x", "alpha", "stg_a", "stg_a2", "été"}));
}

// The rule is eighty "═" characters carrying the bright blue style.
TEST(ReportRule, EightyDoubleBarsInBrightBlue) {
  Styled rule = report_rule();
  EXPECT_EQ(rule.style, (Style{Color::BrightBlue}));
  std::string expected;
  for (int i = 0; i < 80; ++i) expected += "═";
  EXPECT_EQ(rule.text, expected);
}

}  // namespace
}  // namespace vorn
