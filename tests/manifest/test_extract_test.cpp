/*
 * Checks that schema YAML documents and singular SQL test files become TestInfo records, covering
 * the generated names, relative paths, targets, metadata config and dependency lists. Helpers
 * build a project named shop, parse YAML text into a document and reduce results to their names,
 * so most cases compare one list. The schema tests pin down the output order, which test lists win
 * or are skipped, and which shapes yield nothing. The singular test writes files into a fresh
 * temporary directory, parses them, and deletes the directory before any assertion runs.
 */
#include "manifest/test_extract.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "support/scan_stages.hpp"

namespace vorn {
namespace {

namespace fs = std::filesystem;

// The project name shop is why every generated name starts with test_shop or singular_test_shop.
// The path parameter lets the singular test point the project at a temporary root.
ProjectConfig shop_config(fs::path path = "shop") {
  return ProjectConfig{std::move(path), "shop", "public", "WORKS_CYCLES", YamlValue{}};
}

// If parsing fails, the expectation is marked failed but an empty YamlValue is still returned, so
// the calling test keeps running. The default path lies under the project path shop, so it is
// reported as models/schema.yml.
YamlDocument document(const std::string& text, fs::path path = "shop/models/schema.yml") {
  auto yaml = parse_yaml(text);
  EXPECT_TRUE(yaml.has_value()) << yaml.error().message();
  return {std::move(path), yaml ? std::move(*yaml) : YamlValue{}};
}

// Keeps only each test's name, in result order, so a whole run is checked with one vector
// comparison.
std::vector<std::string> names(const std::vector<TestInfo>& tests) {
  std::vector<std::string> out;
  for (const auto& t : tests) out.push_back(t.name);
  return out;
}

TEST(SchemaTests, NamesTargetsAndArgumentsInDocumentOrder) {
  // The test list on the source itself is never read, and a model entry without a name is dropped.
  // Only the first key of a test map counts, so ignored_second_key is lost. A model named ghost
  // still gets its test.
  const auto tests = tests_from_schema_yaml(shop_config(), document(R"(
sources:
  - name: raw
    tests: [not_read_on_the_source_itself]
    tables:
      - name: orders
        tests: [fresh]
        columns:
          - name: id
            data_tests: [unique]
models:
  - name: orders
    tests:
      - unique
    columns:
      - name: status
        tests:
          - accepted_values:
              values: [open, closed]
              quote: false
            ignored_second_key: 1
          - relationships: to_text
  - name: ghost
    data_tests: [not_null]
  - description: no name, so nothing below counts
    tests: [unique]
)"));
  // Model tests (own, then columns) come before source tests.
  ASSERT_EQ(names(tests), (std::vector<std::string>{
                              "test_shop_orders_unique",
                              "test_shop_orders_status_accepted_values",
                              "test_shop_orders_status_relationships",
                              "test_shop_ghost_not_null",
                              "test_shop_raw_orders_fresh",
                              "test_shop_raw_orders_id_unique",
                          }));
  // The path is relative to the project root: shop/models/schema.yml becomes models/schema.yml. A
  // model-level test targets only the model and depends on model.shop.orders.
  const TestInfo& unique = tests[0];
  EXPECT_EQ(unique.path, "models/schema.yml");
  EXPECT_EQ(unique.type, TestType::Generic);
  EXPECT_EQ(unique.target, (TestTarget{"orders", std::nullopt, std::nullopt}));
  EXPECT_EQ(unique.test_metadata, (TestMetadata{"unique", {}, "", {}}));
  EXPECT_EQ(unique.depends_on, (DependsOn{{"model.shop.orders"}, {}, {}}));

  const TestInfo& accepted = tests[1];
  EXPECT_EQ(accepted.target.column, "status");
  EXPECT_EQ(accepted.test_metadata.test_name, "accepted_values");
  // The map under the test name becomes config, with YAML scalars keeping their type, so false
  // stays a boolean.
  EXPECT_EQ(accepted.test_metadata.config,
            (JsonMap{{"quote", false}, {"values", JsonValue::Array{"open", "closed"}}}));
  // relationships was given a text value rather than a map, so its config is empty.
  EXPECT_TRUE(tests[2].test_metadata.config.empty());
  // Tests of a model without a model file are kept.
  EXPECT_EQ(tests[3].depends_on.models, (std::vector<std::string>{"model.shop.ghost"}));

  // A source column test targets the (source, table) pair plus the column, never a model, and
  // depends on source.shop.raw.orders.
  const TestInfo& column = tests[5];
  EXPECT_EQ(column.target, (TestTarget{std::nullopt, TextPair{"raw", "orders"}, "id"}));
  EXPECT_EQ(column.depends_on, (DependsOn{{}, {"source.shop.raw.orders"}, {}}));
}

// A data_tests list replaces tests even when it is empty, while a non-list data_tests falls back
// to tests. A usable entry is either a text or a map whose first key is text.
TEST(SchemaTests, TestListsAndEntryShapes) {
  struct Case {
    const char* yaml;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      // An empty data_tests list hides tests; a data_tests text does not.
      {"models: [{name: m, data_tests: [], tests: [unique]}]", {}},
      {"models: [{name: m, data_tests: x, tests: [unique]}]", {"test_shop_m_unique"}},
      {"models: [{name: m, data_tests: [a], tests: [b]}]", {"test_shop_m_a"}},
      // Entries of no usable shape are passed over.
      {"models: [{name: m, tests: [{}, 5, [x], null, ~, {unique: {}}]}]", {"test_shop_m_unique"}},
      {"models: [{name: m, tests: [{1: x}, {not_null: text}]}]", {"test_shop_m_not_null"}},
      // Names are joined unescaped, so distinct tests can share one name.
      {"models: [{name: orders, columns: [{name: id_key, tests: [unique]}]},"
       " {name: orders_id, columns: [{name: key, tests: [unique]}]}]",
       {"test_shop_orders_id_key_unique", "test_shop_orders_id_key_unique"}},
      {"models: [{name: orders, columns: [{name: id, tests: [unique]}]}]\n"
       "sources: [{name: orders, tables: [{name: id, tests: [unique]}]}]",
       {"test_shop_orders_id_unique", "test_shop_orders_id_unique"}},
      // Shapes that hold no tests.
      {"[models]", {}},
      {"models: {name: m, tests: [unique]}", {}},
      {"sources: [{name: s, tables: {name: t, tests: [unique]}}]", {}},
      {"models: [{name: 5, tests: [unique]}]", {}},
  };
  // Each case is parsed as its own document, and the YAML is printed on failure to identify the
  // case.
  for (const Case& c : cases) {
    EXPECT_EQ(names(tests_from_schema_yaml(shop_config(), document(c.yaml))), c.expected) << c.yaml;
  }
}

// Fifty one-model documents with tests a and b check that collecting concatenates results in
// document order.
TEST(SchemaTests, CollectKeepsDocumentOrder) {
  std::vector<YamlDocument> docs;
  for (int i = 0; i < 50; ++i) {
    docs.push_back(document("models: [{name: m" + std::to_string(i) + ", tests: [a, b]}]"));
  }
  const auto tests = collect_schema_tests(docs, shop_config());
  // 50 documents × 2 tests = 100.
  ASSERT_EQ(tests.size(), 100u);
  for (int i = 0; i < 50; ++i) {
    // Model i owns slots 2i (test a) and 2i+1 (test b). For example, i = 3 gives m3_a at index 6
    // and m3_b at index 7.
    EXPECT_EQ(tests[2 * i].name, "test_shop_m" + std::to_string(i) + "_a");
    EXPECT_EQ(tests[2 * i + 1].name, "test_shop_m" + std::to_string(i) + "_b");
  }
}

// mkdtemp replaces the XXXXXX suffix to make a unique directory. bad.sql holds a byte that is not
// valid UTF-8 and gone.sql is never created, so only two of the four paths give tests, in input
// order.
TEST(SingularTests, OneTestPerReadableFile) {
  char tmpl[] = "/tmp/vorn_singular_XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path root = tmpl;
  fs::create_directories(root / "tests" / "generic");
  std::ofstream(root / "tests" / "assert_positive_total.sql")
      << "{{ config(severity='warn', limit=10) }}\n"
         "select * from {{ ref('orders') }} join {{ ref('orders') }}\n"
         "join {{ source('raw', 'payments') }} where {{ cents('total') }} < 0";
  std::ofstream(root / "tests" / "generic" / "is_positive.sql")
      << "{% test is_positive(model, column_name) %}select 1{% endtest %}";
  std::ofstream(root / "tests" / "bad.sql") << "\xff";
  const auto tests = parse_singular_tests(
      {root / "tests" / "assert_positive_total.sql", root / "tests" / "bad.sql",
       root / "tests" / "gone.sql", root / "tests" / "generic" / "is_positive.sql"},
      shop_config(root));
  // Removing the directory before the ASSERTs means an early return on failure still cleans up.
  fs::remove_all(root);

  ASSERT_EQ(tests.size(), 2u);
  const TestInfo& t = tests[0];
  // The name joins singular_test, the project name and the file stem.
  EXPECT_EQ(t.name, "singular_test_shop_assert_positive_total");
  EXPECT_EQ(t.path, "tests/assert_positive_total.sql");
  EXPECT_EQ(t.type, TestType::Singular);
  EXPECT_EQ(t.target, TestTarget{});
  EXPECT_EQ(t.test_metadata.test_name, "assert_positive_total");
  // Keyword arguments of the config(...) call become config, and limit stays numeric.
  EXPECT_EQ(t.test_metadata.config, (JsonMap{{"limit", 10}, {"severity", "warn"}}));
  // The two ref('orders') calls give two entries, with no deduplication, and the call to cents
  // becomes macro.shop.cents.
  EXPECT_EQ(t.depends_on, (DependsOn{{"model.shop.orders", "model.shop.orders"},
                                     {"source.shop.raw.payments"},
                                     {"macro.shop.cents"}}));
  // A file holding only a generic test definition is a singular test too.
  EXPECT_EQ(tests[1].name, "singular_test_shop_is_positive");
  EXPECT_EQ(tests[1].path, "tests/generic/is_positive.sql");
}

}  // namespace
}  // namespace vorn
