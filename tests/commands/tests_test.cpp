/*
 * Exercises the test reports over a manifest of three models and six tests. It covers the coverage
 * summary and records, statistics, missing tests, test lookup and dependencies, and the test list
 * with its filters. Generic tests point at a model and column through target and depends_on, while
 * the singular test names only dependencies, and the reports differ in whether that counts as
 * testing a model. Each report is checked through stdout_text, and a report that fails on a bad
 * filter must print nothing because the filter is compiled before any output.
 */
#include "commands/tests.hpp"

#include <gtest/gtest.h>

#include "capture.hpp"

namespace vorn {
namespace {

using testing::model_at;

// Eighty copies of one box-drawing character, matching the rule the reports print around headings.
const std::string kTestsRule = [] {
  std::string s;
  for (int i = 0; i < 80; ++i) s += "\u2550";
  return s;
}();

// Every generic test gets the test_name 'unique' whatever its own name. A targeted model is also
// listed in depends_on as 'model.qa.' followed by the model name.
TestInfo generic(std::string name, std::optional<std::string> model,
                 std::optional<std::string> column = std::nullopt,
                 std::string path = "models/schema.yml") {
  TestInfo t;
  t.name = std::move(name);
  t.path = std::move(path);
  t.type = TestType::Generic;
  t.target.model = std::move(model);
  t.target.column = std::move(column);
  t.test_metadata.test_name = "unique";
  if (t.target.model) t.depends_on.models = {"model.qa." + *t.target.model};
  return t;
}

// A singular test has no target. Its file path is built from its name, and it reaches models only
// through depends_on.
TestInfo singular(std::string name, std::vector<std::string> models) {
  TestInfo t;
  t.name = std::move(name);
  t.path = "tests/" + t.name + ".sql";
  t.type = TestType::Singular;
  t.test_metadata.test_name = t.name;
  t.depends_on.models = std::move(models);
  return t;
}

class TestsReports : public testing::ReportTest {
 protected:
  TestsReports() {
    manifest.project_name = "qa";
    ModelInfo orders = model_at("models/marts/orders.sql");
    orders.columns["id"] = testing::column("key");
    orders.columns["amount"] = testing::column("");
    orders.columns["status"] = testing::column("");
    manifest.models["orders"] = orders;
    manifest.models["stg_orders"] = model_at("models/staging/stg_orders.sql");
    ModelInfo customers = model_at("models/marts/customers.sql");
    customers.columns["customer_id"] = testing::column("");
    manifest.models["customers"] = customers;
    add(generic("t_orders_id_unique", "orders", "id"));
    add(generic("t_orders_id_not_null", "orders", "id"));
    add(generic("t_orders_status_ok", "orders", "status"));
    // Columns the schema files do not document.
    add(generic("t_customers_x_unique", "customers", "x"));
    add(generic("t_customers_y_unique", "customers", "y"));
    // Read twice by one singular test: attributed once.
    add(singular("s_stg", {"model.qa.stg_orders", "source.qa.raw.t", "model.qa.stg_orders"}));
  }
  // The name is copied before t is moved into the map, so the key never comes from a moved-from
  // object.
  void add(TestInfo t) {
    std::string name = t.name;
    manifest.tests[name] = std::move(t);
  }
  TarqManifest manifest;
};

TEST_F(TestsReports, CoverageCountsUntestedDocumentedColumnsPerModel) {
  // Model coverage counts stg_orders through its singular test, giving 3/3. Column coverage counts
  // 4 distinct tested targets (orders id and status, customers x and y) against 4 schema columns.
  // As a result, the undocumented x and y push customers to 2/1 = 200%. A model with no columns
  // shows 0/0 as 100.0%.
  ASSERT_TRUE(report_test_coverage(manifest, {.detailed = true}).has_value());
  EXPECT_EQ(stdout_text(), "\nTEST COVERAGE SUMMARY\n" + kTestsRule +
                               "\n"
                               "\nModel Coverage:\n"
                               "  Total models: 3\n"
                               "  Models with tests: 3 (100.0%)\n"
                               "  Models without tests: 0\n"
                               "\nColumn Coverage:\n"
                               "  Total columns: 4\n"
                               "  Columns with tests: 4 (100.0%)\n"
                               // amount of orders and customer_id of customers
                               "  Columns without tests: 2\n"
                               "\nTest Breakdown:\n"
                               "  Total tests: 6\n"
                               "    generic: 5\n"
                               "    singular: 1\n"
                               "\n" +
                               kTestsRule + "\nDETAILED COVERAGE BY MODEL\n" + kTestsRule +
                               "\n"
                               "\ncustomers\n"
                               "  Column coverage: 2/1 (200.0%)\n"
                               "  Untested columns (1): customer_id\n"
                               "\norders\n"
                               "  Column coverage: 2/3 (66.7%)\n"
                               "  Untested columns (1): amount\n"
                               "\nstg_orders\n"
                               "  Column coverage: 0/0 (100.0%)\n"
                               "  Model-level tests: 1\n"
                               "    • s_stg\n");
}

TEST_F(TestsReports, CoverageRecords) {
  // The marts layer keeps orders and customers. Test names per column come back sorted, so
  // not_null precedes unique even though it was added second.
  auto records = collect_test_coverage(manifest, {.layer = "marts"});
  ASSERT_TRUE(records.has_value());
  ASSERT_EQ(records->size(), 2u);
  const ModelTestCoverage& orders = records->at("orders");
  EXPECT_EQ(orders.column_tests.at("id"),
            (std::vector<std::string_view>{"t_orders_id_not_null", "t_orders_id_unique"}));
  EXPECT_EQ(orders.tested_columns, 2u);
  EXPECT_EQ(orders.untested_columns, (std::vector<std::string_view>{"amount"}));
  EXPECT_TRUE(orders.model_tests.empty());
}

TEST_F(TestsReports, CoverageFilterIsCompiledFirst) {
  // Also where nothing would ever be matched against it.
  TarqManifest empty;
  auto result = report_test_coverage(empty, {.filter = "("});
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().causes().empty());
  // The message is the regex compile error, which mentions the missing ')'.
  EXPECT_NE(result.error().message().find("missing )"), std::string::npos);
  EXPECT_EQ(stdout_text(), "");
}

TEST_F(TestsReports, CoverageWithoutModelsOrTests) {
  TarqManifest empty;
  // With zero totals the percentages print as 0.0%. Without detailed, the report ends after Total
  // tests, with no per-type lines.
  ASSERT_TRUE(report_test_coverage(empty, {}).has_value());
  std::string text = stdout_text();
  EXPECT_NE(text.find("  Models with tests: 0 (0.0%)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  Columns with tests: 0 (0.0%)\n  Columns without tests: 0\n"
                      "\nTest Breakdown:\n  Total tests: 0\n"),
            std::string::npos);
  EXPECT_TRUE(text.ends_with("  Total tests: 0\n"));
}

TEST_F(TestsReports, StatsCountSingularTestsAtNoLevel) {
  // Here only tests that target a model count. stg_orders' singular test does not count, giving
  // 2/3, and only id and status exist in the schema, giving 2/4. The singular test counts as
  // neither model-level nor column-level, so the levels add up to 5 of 6.
  ASSERT_TRUE(report_test_stats(manifest).has_value());
  EXPECT_EQ(stdout_text(), "\nTEST STATISTICS\n" + kTestsRule +
                               "\n"
                               "\nOverall:\n"
                               "  Total tests: 6\n"
                               "\nBy Type:\n"
                               "  Generic tests: 5\n"
                               "  Singular tests: 1\n"
                               "\nBy Level:\n"
                               "  Model-level tests: 0\n"
                               "  Column-level tests: 5\n"
                               "\nCoverage:\n"
                               // stg_orders is tested only through a singular test
                               "  Model coverage: 2/3 (66.7%)\n"
                               "  Column coverage: 2/4 (50.0%)\n");
}

TEST_F(TestsReports, MissingTests) {
  // stg_orders counts as untested here despite its singular test. Untested columns are grouped per
  // model in name order.
  ASSERT_TRUE(report_missing_tests(manifest, {}).has_value());
  EXPECT_EQ(stdout_text(), "\nMISSING TESTS\n" + kTestsRule +
                               "\n"
                               "\nModels without ANY tests:\n"
                               "  • stg_orders\n"
                               "\nColumns without tests:\n"
                               "\n  customers:\n"
                               "    • customer_id\n"
                               "\n  orders:\n"
                               "    • amount\n");

  // A filter that matches nothing reads as a fully tested project.
  ASSERT_TRUE(report_missing_tests(manifest, {.filter = "^none$"}).has_value());
  // The models section is omitted when empty, but the columns header still prints before the
  // all-tested line.
  EXPECT_EQ(stdout_text(), "\nMISSING TESTS\n" + kTestsRule +
                               "\n"
                               "\nColumns without tests:\n"
                               "\nAll models and columns have tests!\n");
}

TEST_F(TestsReports, MissingTestsOfOneModel) {
  // The layer does not apply to a named model; the name is taken exactly.
  ASSERT_TRUE(report_missing_tests(manifest, {.model = "orders", .layer = "staging"}));
  EXPECT_NE(stdout_text().find("\n  orders:\n    • amount\n"), std::string::npos);

  // No .sql suffix is stripped here, and the header is already printed by the time the lookup
  // fails.
  auto missing = report_missing_tests(manifest, {.model = "orders.sql"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), Error("Model 'orders.sql' not found in manifest"));
  EXPECT_EQ(stdout_text(), "\nMISSING TESTS\n" + kTestsRule + "\n");

  // The bad filter fails before the header is written, so nothing is printed.
  auto bad = report_missing_tests(manifest, {.filter = "(", .model = "orders"});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(stdout_text(), "");
}

TEST_F(TestsReports, DependenciesPickTheExactNameElseTheSmallest) {
  // Without an exact match, the lexicographically smallest name containing the query wins.
  // 't_customers_x_unique' sorts before 't_orders_id_unique', and '' matches every name, giving
  // 's_stg'.
  EXPECT_EQ(find_test_for(manifest, "t_orders_id_unique")->name, "t_orders_id_unique");
  EXPECT_EQ(find_test_for(manifest, "unique")->name, "t_customers_x_unique");
  EXPECT_EQ(find_test_for(manifest, "")->name, "s_stg");
  EXPECT_EQ(find_test_for(manifest, "nope"), nullptr);
  // An exact name wins over smaller names that contain it.
  add(generic("a_orders", "orders"));
  add(generic("orders", "orders"));
  // 'a_orders' sorts first but loses to the exact name 'orders'.
  EXPECT_EQ(find_test_for(manifest, "orders")->name, "orders");

  // report_test_dependencies fails without printing when no test is found.
  auto missing = report_test_dependencies(manifest, "nope");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), Error("Test 'nope' not found"));
  EXPECT_EQ(stdout_text(), "");
}

TEST_F(TestsReports, ListJsonAndEmptySelections) {
  // Only lowercase 'json' selects JSON. 'JSON' falls back to the text layout, whose header reads 0
  // tests.
  ASSERT_TRUE(report_test_list(manifest, {.model = "nobody", .format = "json"}));
  EXPECT_EQ(stdout_text(), "[]\n");
  ASSERT_TRUE(report_test_list(manifest, {.model = "nobody", .format = "JSON"}));
  EXPECT_EQ(stdout_text(), "\nTESTS (0 tests)\n" + kTestsRule + "\n");
  // With a filter, a test without model and source is never listed.
  ASSERT_TRUE(report_test_list(manifest, {.filter = "s_stg", .format = "json"}));
  EXPECT_EQ(stdout_text(), "[]\n");
  // A filter matching only the name keeps the test.
  ASSERT_TRUE(report_test_list(manifest, {.filter = "_ok$", .format = "json"}));
  std::string text = stdout_text();
  // Objects are indented two spaces inside the array and their fields four.
  EXPECT_TRUE(text.starts_with("[\n  {\n    \"name\": \"t_orders_status_ok\",\n")) << text;
  EXPECT_TRUE(text.ends_with("  }\n]\n"));
}

TEST_F(TestsReports, ListTypeAndPathFilters) {
  // Type filtering ignores case. The singular test is grouped under 'Other', with its definition
  // file and an [S] marker.
  ASSERT_TRUE(report_test_list(manifest, {.test_type = "SINGULAR"}));
  std::string text = stdout_text();
  EXPECT_TRUE(text.starts_with("\nTESTS (1 tests)\n")) << text;
  EXPECT_NE(text.find("\nOther: other\n  Test definitions: tests/s_stg.sql\n"
                      "  Model-level tests:\n    [S] s_stg\n"),
            std::string::npos)
      << text;
  // An unknown type removes nothing, so all 6 tests remain.
  ASSERT_TRUE(report_test_list(manifest, {.test_type = "unit"}));
  EXPECT_TRUE(stdout_text().starts_with("\nTESTS (6 tests)\n"));
  // "\" reads as "/" and case does not count; the layer needs a known model.
  ASSERT_TRUE(report_test_list(manifest, {.path_filter = "Models\\Marts\\C"}));
  EXPECT_TRUE(stdout_text().starts_with("\nTESTS (2 tests)\n"));
  // MARTS keeps the three orders tests and the two customers tests. s_stg has no target model.
  ASSERT_TRUE(report_test_list(manifest, {.layer = "MARTS"}));
  EXPECT_TRUE(stdout_text().starts_with("\nTESTS (5 tests)\n"));
}

}  // namespace
}  // namespace vorn
