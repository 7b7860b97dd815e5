/*
 * Exercises the schema commands against a small manifest built in the fixture. It covers
 * check_schema for one model and for coverage across all models, locate_schema for one model, and
 * the free function schema_folder. The fixture's five models cover each schema state: full,
 * description only, columns only and none. Each call's output is read back through stdout_text,
 * which returns only what was printed since the previous read, so one test can check several calls
 * in turn. Failing calls must print nothing and return an error whose message is compared exactly.
 */
#include "commands/schema.hpp"

#include <gtest/gtest.h>

#include "capture.hpp"

namespace vorn {
namespace {

using testing::column;
using testing::model_at;

// The fixture holds five models. orders has a description and columns, stg_described has only a
// description, stg_columns has only one undocumented column, and bare and Alpha have neither.
// Alpha's capital letter sorts it before bare in the listings.
class Schema : public testing::ReportTest {
 protected:
  Schema() {
    ModelInfo orders = model_at("models/marts/orders.sql");
    orders.description = "One row per order";
    // Three of eight documented; two tested.
    const char* names[] = {"h", "g", "f", "e", "d", "c", "b", "a"};
    // Names run from h down to a, so indices 0 to 2 document h, g and f, and indices 0 and 1 test
    // h and g. The undocumented list still comes out as a to e, in name order.
    for (int i = 0; i < 8; ++i) {
      orders.columns[names[i]] = column(
          i < 3 ? "doc" : "", i < 2 ? std::vector<std::string>{"t"} : std::vector<std::string>{});
    }
    manifest.models["orders"] = orders;

    ModelInfo described = model_at("models/staging/stg_described.sql");
    described.description = "Described only";
    manifest.models["stg_described"] = described;

    ModelInfo columns_only = model_at("models/staging_archive/stg_columns.sql");
    columns_only.columns["id"] = column("");
    manifest.models["stg_columns"] = columns_only;

    manifest.models["bare"] = model_at("bare.sql");
    manifest.models["Alpha"] = model_at("models/core/alpha.sql");
  }
  TarqManifest manifest;
};

TEST_F(Schema, CheckOneModel) {
  // The .sql suffix is dropped before the lookup, so the heading names 'orders'. Three documented
  // columns out of eight is 37.5%, printed as 38%.
  ASSERT_TRUE(check_schema({.model = "orders.sql"}, manifest).has_value());
  EXPECT_EQ(stdout_text(),
            "\nSchema check for model 'orders':\n"
            "  Path: models/marts/orders.sql\n"
            "  ✓ Model description: present\n"
            "  ✓ Columns defined: 8\n"
            "  Documentation: 3/8 columns (38%)\n"
            "\n  Undocumented columns:\n"
            "    - a\n"
            "    - b\n"
            "    - c\n"
            "    - d\n"
            "    - e\n"
            "\n  Tests: 2/8 columns have tests\n");
}

// With only h documented the share is 1/8 = 12.5%, which prints as 12%, while 3/8 = 37.5% prints
// as 38%. Halves go to the even neighbour.
TEST_F(Schema, CheckOneModelPercentRoundsHalfToEven) {
  ModelInfo& m = manifest.models["orders"];
  for (auto& [name, c] : m.columns) c.description = name == "h" ? "doc" : "";
  ASSERT_TRUE(check_schema({.model = "orders"}, manifest).has_value());
  EXPECT_NE(stdout_text().find("  Documentation: 1/8 columns (12%)\n"), std::string::npos);
}

TEST_F(Schema, CheckOneModelWithoutColumnsOrDescription) {
  // A model without columns stops after the column line, with no documentation or test figures.
  ASSERT_TRUE(check_schema({.model = "stg_described"}, manifest).has_value());
  EXPECT_EQ(stdout_text(),
            "\nSchema check for model 'stg_described':\n"
            "  Path: models/staging/stg_described.sql\n"
            "  ✓ Model description: present\n"
            "  ✗ No columns defined in schema\n");
  // stdout_text holds only this call's output, since the first call's output was already read.
  ASSERT_TRUE(check_schema({.model = "stg_columns"}, manifest).has_value());
  EXPECT_EQ(stdout_text(),
            "\nSchema check for model 'stg_columns':\n"
            "  Path: models/staging_archive/stg_columns.sql\n"
            "  ✗ Model description: missing\n"
            "  ✓ Columns defined: 1\n"
            "  Documentation: 0/1 columns (0%)\n"
            "\n  Undocumented columns:\n"
            "    - id\n"
            "\n  Tests: 0/1 columns have tests\n");
}

TEST_F(Schema, CheckErrorsPrintNothing) {
  // The suffix is matched case-sensitively, so '.SQL' stays part of the name, and the message
  // repeats the argument as given.
  auto upper = check_schema({.model = "orders.SQL"}, manifest);
  ASSERT_FALSE(upper.has_value());
  EXPECT_EQ(upper.error().message(), "Model 'orders.SQL' not found in manifest");
  // The filter is compiled first, also for one model.
  auto bad = check_schema({.model = "nope", .filter = "("}, manifest);
  ASSERT_FALSE(bad.has_value());
  // The error must come from compiling the filter, not from the lookup of the unknown model.
  EXPECT_NE(bad.error().message(), "Model 'nope' not found in manifest");
  EXPECT_TRUE(bad.error().causes().empty());
  // An empty manifest finds no model either.
  EXPECT_FALSE(check_schema({.model = "x"}, TarqManifest{}).has_value());
  EXPECT_EQ(stdout_text(), "");
}

TEST_F(Schema, CoverageListsModelsWithoutSchemaInNameOrder) {
  // Complete means description plus columns (only orders, 1 of 5 = 20%), partial means one of the
  // two, and no schema means neither. By default only models without schema are listed, with Alpha
  // before bare in byte order.
  ASSERT_TRUE(check_schema({}, manifest).has_value());
  EXPECT_EQ(stdout_text(),
            "\nSchema Coverage:\n"
            "  Total models: 5\n"
            "  ✓ Complete schema: 1 (20%)\n"
            "  ⚠ Partial schema: 2\n"
            "  ✗ No schema: 2\n"
            "\nModels without schema:\n"
            "  - Alpha (models/core/alpha.sql)\n"
            "  - bare (bare.sql)\n");
  // show_all replaces the list with models having partial schema; it does not add to it.
  ASSERT_TRUE(check_schema({.show_all = true}, manifest).has_value());
  EXPECT_EQ(stdout_text(),
            "\nSchema Coverage:\n"
            "  Total models: 5\n"
            "  ✓ Complete schema: 1 (20%)\n"
            "  ⚠ Partial schema: 2\n"
            "  ✗ No schema: 2\n"
            "\nModels with partial schema:\n"
            "  - stg_columns (models/staging_archive/stg_columns.sql)\n"
            "  - stg_described (models/staging/stg_described.sql)\n");
}

TEST_F(Schema, CoverageFilters) {
  // "/staging" also covers staging_archive; the filter drops stg_columns.
  ASSERT_TRUE(check_schema({.filter = "described|orders", .layer = "STAGING"}, manifest));
  EXPECT_EQ(stdout_text(),
            "\nSchema Coverage:\n"
            "  Total models: 1\n"
            "  ✓ Complete schema: 0 (0%)\n"
            "  ⚠ Partial schema: 1\n"
            "  ✗ No schema: 0\n");
  // A trailing backslash in the path filter reads as '/' and case does not count, so only
  // models/marts/orders.sql passes. It is complete, giving 1/1 = 100%, and with no partial model
  // nothing is listed.
  ASSERT_TRUE(check_schema({.show_all = true, .path_filter = "MARTS\\"}, manifest));
  EXPECT_EQ(stdout_text(),
            "\nSchema Coverage:\n"
            "  Total models: 1\n"
            "  ✓ Complete schema: 1 (100%)\n"
            "  ⚠ Partial schema: 0\n"
            "  ✗ No schema: 0\n");
  // No model matches, and the percentage prints as 0% even though the total is zero.
  ASSERT_TRUE(check_schema({.layer = "nothing"}, manifest));
  EXPECT_EQ(stdout_text(),
            "\nSchema Coverage:\n"
            "  Total models: 0\n"
            "  ✓ Complete schema: 0 (0%)\n"
            "  ⚠ Partial schema: 0\n"
            "  ✗ No schema: 0\n");
  // With --all and no partial model, nothing is listed.
  ASSERT_TRUE(check_schema({.show_all = true, .filter = "bare"}, manifest));
  EXPECT_EQ(stdout_text(),
            "\nSchema Coverage:\n"
            "  Total models: 1\n"
            "  ✓ Complete schema: 0 (0%)\n"
            "  ⚠ Partial schema: 0\n"
            "  ✗ No schema: 1\n");
}

TEST_F(Schema, LocateDefinedModel) {
  // Documented 3/8 rounds to 38% and tested 2/8 is 25%. The likely location is the model's folder
  // from schema_folder with schema.yml appended.
  ASSERT_TRUE(locate_schema("orders.sql", manifest).has_value());
  EXPECT_EQ(stdout_text(),
            "\nSchema information for 'orders':\n"
            "  Model path: models/marts/orders.sql\n"
            "  Schema status: Defined\n"
            "\n  Description:\n"
            "    One row per order\n"
            "\n  Columns: 8\n"
            "  Documented: 3/8 (38%)\n"
            "  With tests: 2/8 (25%)\n"
            "\n  Note: Schema definitions are typically in schema.yml files in the model's "
            "directory\n"
            "  Likely location: models/marts/schema.yml\n");
}

TEST_F(Schema, LocateModelAtTheProjectRootAndUndefined) {
  // One column is enough for 'Defined', and without a description the Description block is left
  // out. A root-level path yields an empty folder, so the location reads '/schema.yml'.
  manifest.models["bare"].columns["id"] = column("");
  ASSERT_TRUE(locate_schema("bare", manifest).has_value());
  EXPECT_EQ(stdout_text(),
            "\nSchema information for 'bare':\n"
            "  Model path: bare.sql\n"
            "  Schema status: Defined\n"
            "\n  Columns: 1\n"
            "  Documented: 0/1 (0%)\n"
            "  With tests: 0/1 (0%)\n"
            "\n  Note: Schema definitions are typically in schema.yml files in the model's "
            "directory\n"
            "  Likely location: /schema.yml\n");
  // Alpha has neither columns nor description, so the report stops at the status line.
  ASSERT_TRUE(locate_schema("Alpha", manifest).has_value());
  EXPECT_EQ(stdout_text(),
            "\nSchema information for 'Alpha':\n"
            "  Model path: models/core/alpha.sql\n"
            "  Schema status: Not defined\n");
  // locate_schema strips .sql before building the message, and the lookup is case-sensitive, so
  // 'alpha' misses 'Alpha'.
  auto missing = locate_schema("alpha.sql", manifest);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "Model 'alpha' not found in manifest");
}

// A path without '/' gives an empty folder, an empty path or '/' alone gives 'models', and a file
// directly under '/' keeps '/'.
TEST(SchemaFolder, ParentOfTheModelPath) {
  EXPECT_EQ(schema_folder("models/staging/stg_orders.sql"), "models/staging");
  EXPECT_EQ(schema_folder("orders.sql"), "");
  EXPECT_EQ(schema_folder(""), "models");
  EXPECT_EQ(schema_folder("/"), "models");
  EXPECT_EQ(schema_folder("/orders.sql"), "/");
}

TEST_F(Schema, CoverageColours) {
  set_color_enabled(true);
  // With colour on, the total, complete, partial and no-schema counts each get their own escape
  // colour, and the percentage stays plain. The listed name and path are coloured separately. The
  // '^bare$' regex is anchored, so only bare passes.
  ASSERT_TRUE(check_schema({.filter = "^bare$"}, manifest));
  EXPECT_EQ(stdout_text(),
            "\nSchema Coverage:\n"
            "  Total models: \x1b[97m1\x1b[0m\n"
            "  ✓ Complete schema: \x1b[32m0\x1b[0m (0%)\n"
            "  ⚠ Partial schema: \x1b[33m0\x1b[0m\n"
            "  ✗ No schema: \x1b[31m1\x1b[0m\n"
            "\nModels without schema:\n"
            "  - \x1b[31mbare\x1b[0m \x1b[2m(bare.sql)\x1b[0m\n");
}

}  // namespace
}  // namespace vorn
