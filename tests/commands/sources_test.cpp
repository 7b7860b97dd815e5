/*
 * Exercises the sources commands against a fixture manifest of three sources and two models. It
 * covers list_sources with its filter, table, column and unused options, show_source_usage for a
 * whole source or one of its tables, and locate_source. Sources, tables and columns print in byte
 * order, so capitalised names come first, while usage entries follow the order of each model's
 * sources list. Output is read back with stdout_text after each call, and failing calls must leave
 * it empty.
 */
#include "commands/sources.hpp"

#include <gtest/gtest.h>

#include "capture.hpp"

namespace vorn {
namespace {

using testing::column;
using testing::model_at;

// Builds a table with only a description, which keeps each fixture entry to one line.
SourceTable table(std::string description = {}) {
  SourceTable t;
  t.description = std::move(description);
  return t;
}

// raw has a database, a description and three tables, crm has only a schema and one table, and
// Empty has nothing. b_model reads all three raw tables. a_model reads crm.accounts and
// RAW.orders, whose capitalised source name matches no source.
class Sources : public testing::ReportTest {
 protected:
  Sources() {
    manifest.project_name = "shop";
    SourceInfo raw;
    raw.database = "RAW";
    raw.schema = "shop";
    raw.description = "Raw shop data";
    raw.tables["orders"] = table("All orders");
    raw.tables["payments"] = table();
    raw.tables["Customers"] = table();
    raw.tables["orders"].columns["id"] = column("Key", {"unique", "not_null"});
    raw.tables["orders"].columns["amount"] = column("");
    manifest.sources["raw"] = raw;
    SourceInfo crm;
    crm.schema = "crm";
    crm.tables["accounts"] = table();
    manifest.sources["crm"] = crm;
    manifest.sources["Empty"] = SourceInfo{};

    ModelInfo a = model_at("models/a.sql");
    a.sources = {{"raw", "payments"}, {"raw", "orders"}, {"raw", "Customers"}};
    a.tags = {"x", "y"};
    a.config["materialized"] = JsonValue("table");
    manifest.models["b_model"] = a;
    ModelInfo c = model_at("models/c.sql");
    c.sources = {{"crm", "accounts"}, {"RAW", "orders"}};
    manifest.models["a_model"] = c;
  }
  TarqManifest manifest;
};

TEST_F(Sources, ListShortForm) {
  // Empty prints a blank line where the database and schema line would be, and crm, which has no
  // database, gets its schema on a line of its own. The total adds the table counts 0 + 1 + 3.
  ASSERT_TRUE(list_sources({}, manifest).has_value());
  EXPECT_EQ(stdout_text(),
            "\nSources in project 'shop': \n"
            "\n  1. Empty\n"
            "\n"
            "     Tables: 0\n"
            "\n  2. crm\n"
            "  Schema: crm\n"
            "     Tables: 1\n"
            "\n  3. raw\n"
            "     Database: RAW  Schema: shop\n"
            "     Raw shop data\n"
            "     Tables: 3\n"
            "\nTotal: 3 sources, 4 tables\n");
}

TEST_F(Sources, ListWithColumnsAndPath) {
  manifest.sources["raw"].path = "models/sources.yml";
  // '^r' is a regex anchored at the start, so only raw stays and the total counts its 3 tables
  // alone. Columns print in name order, with the description and tests joined by commas, and the
  // path comes after the tables.
  ASSERT_TRUE(list_sources({.filter = "^r", .show_columns = true}, manifest).has_value());
  EXPECT_EQ(stdout_text(),
            "\nSources in project 'shop': \n"
            "\n  1. raw\n"
            "     Database: RAW  Schema: shop\n"
            "     Raw shop data\n"
            "     Tables (3):\n"
            "       • Customers\n"
            "       • orders\n"
            "         All orders\n"
            "         Columns (2):\n"
            "           - amount\n"
            "           - id: Key [tests: unique, not_null]\n"
            "       • payments\n"
            "     Path: models/sources.yml\n"
            "\nTotal: 1 sources, 3 tables\n");
}

TEST_F(Sources, ListTablesOfASourceWithoutTables) {
  // show_tables prints the table header even when the count is zero.
  ASSERT_TRUE(list_sources({.filter = "Empty", .show_tables = true}, manifest).has_value());
  EXPECT_EQ(stdout_text(),
            "\nSources in project 'shop': \n"
            "\n  1. Empty\n"
            "\n"
            "     Tables (0):\n"
            "\nTotal: 1 sources, 0 tables\n");
}

TEST_F(Sources, UnusedShowsSourcesWithAnUnreadTable) {
  // crm's one table is read; raw.Customers is not. A source without tables is
  // never shown.
  manifest.models["b_model"].sources.pop_back();  // Customers now unread
  // raw is shown because Customers is no longer read. a_model's RAW.orders counts toward no
  // source.
  ASSERT_TRUE(list_sources({.show_unused = true}, manifest).has_value());
  EXPECT_EQ(stdout_text(),
            "\nSources in project 'shop': \n"
            "\n  1. raw\n"
            "     Database: RAW  Schema: shop\n"
            "     Raw shop data\n"
            "     Tables: 3\n"
            "\nTotal: 1 sources, 3 tables\n");
  // With every raw table read again, no source is shown and both totals are 0.
  manifest.models["b_model"].sources.push_back({"raw", "Customers"});
  ASSERT_TRUE(list_sources({.show_unused = true}, manifest).has_value());
  EXPECT_EQ(stdout_text(), "\nSources in project 'shop': \n\nTotal: 0 sources, 0 tables\n");
}

TEST_F(Sources, ListInvalidFilter) {
  ASSERT_FALSE(list_sources({.filter = "("}, manifest).has_value());
  EXPECT_EQ(stdout_text(), "");
}

TEST_F(Sources, UsageOfASourceListsOneEntryPerPair) {
  // Entries follow b_model's sources list rather than table names. Total counts entries, so one
  // model reading three tables counts as 3. a_model's RAW.orders does not match 'raw'.
  ASSERT_TRUE(show_source_usage("raw", manifest).has_value());
  EXPECT_EQ(stdout_text(),
            "\nModels using source 'raw':\n"
            "\n  1. b_model (uses raw.payments)\n"
            "     Path: models/a.sql\n"
            "     Materialization: table\n"
            "     Tags: x, y\n"
            "\n  2. b_model (uses raw.orders)\n"
            "     Path: models/a.sql\n"
            "     Materialization: table\n"
            "     Tags: x, y\n"
            "\n  3. b_model (uses raw.Customers)\n"
            "     Path: models/a.sql\n"
            "     Materialization: table\n"
            "     Tags: x, y\n"
            "\nTotal: 3 models\n");
}

TEST_F(Sources, UsageOfOneTable) {
  // No Tags line is printed for a model without tags.
  ASSERT_TRUE(show_source_usage("crm.accounts", manifest).has_value());
  EXPECT_EQ(stdout_text(),
            "\nModels using source 'crm.accounts':\n"
            "\n  1. a_model (uses crm.accounts)\n"
            "     Path: models/c.sql\n"
            "     Materialization: view\n"
            "\nTotal: 1 models\n");
}

TEST_F(Sources, UsageWithoutReaders) {
  // A known source without readers is a success, not an error.
  ASSERT_TRUE(show_source_usage("Empty", manifest).has_value());
  EXPECT_EQ(stdout_text(),
            "\nModels using source 'Empty':\n"
            "  No models found using this source\n");
}

TEST_F(Sources, UsageErrors) {
  // More than one dot is a format error, while a single trailing dot looks up the table ''. Source
  // and table names are compared case-sensitively. No case may print anything or carry causes.
  struct Case {
    const char* argument;
    const char* message;
  } cases[] = {
      {"raw.orders.id", "Invalid source format. Use 'source_name' or 'source_name.table_name'"},
      {"a.b.c.d", "Invalid source format. Use 'source_name' or 'source_name.table_name'"},
      {"raw.", "Table '' not found in source 'raw'"},
      {"raw.Orders", "Table 'Orders' not found in source 'raw'"},
      {"", "Source '' not found in manifest"},
      {"RAW.orders", "Source 'RAW' not found in manifest"},
  };
  for (const Case& c : cases) {
    // Labels any failure with the argument that caused it.
    SCOPED_TRACE(c.argument);
    auto result = show_source_usage(c.argument, manifest);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), c.message);
    EXPECT_TRUE(result.error().causes().empty());
  }
  EXPECT_EQ(stdout_text(), "");
}

TEST_F(Sources, Locate) {
  // Tables print in byte order. Since the source has no path, a note appears instead of a file
  // name.
  ASSERT_TRUE(locate_source("raw", manifest).has_value());
  EXPECT_EQ(stdout_text(),
            "\nSource information for 'raw':\n"
            "  Database: RAW\n"
            "  Schema: shop\n"
            "\n  Description:\n"
            "    Raw shop data\n"
            "\n  Tables: 3\n"
            "    • Customers\n"
            "    • orders\n"
            "    • payments\n"
            "\n  Note: YAML file path not tracked in manifest\n");
  // With a path set, the 'Defined in' line replaces the note, and the lines for crm's unset
  // database and description are left out.
  manifest.sources["crm"].path = "models/crm.yml";
  ASSERT_TRUE(locate_source("crm", manifest).has_value());
  EXPECT_EQ(stdout_text(),
            "\nSource information for 'crm':\n"
            "  Schema: crm\n"
            "\n  Tables: 1\n"
            "    • accounts\n"
            "\n  Defined in: models/crm.yml\n");
  auto missing = locate_source("nope", manifest);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "Source 'nope' not found in manifest");
}

TEST_F(Sources, UsageColours) {
  set_color_enabled(true);
  // The source and table names are coloured one by one around a plain dot. The index, path,
  // materialization and total each get their own style.
  ASSERT_TRUE(show_source_usage("crm.accounts", manifest).has_value());
  EXPECT_EQ(stdout_text(),
            "\nModels using source '\x1b[1;96mcrm\x1b[0m.\x1b[1;96maccounts\x1b[0m':\n"
            "\n  \x1b[2m1\x1b[0m. \x1b[1;92ma_model\x1b[0m \x1b[2m(uses crm.accounts)\x1b[0m\n"
            "     Path: \x1b[2mmodels/c.sql\x1b[0m\n"
            "     Materialization: \x1b[36mview\x1b[0m\n"
            "\nTotal: \x1b[97m1\x1b[0m models\n");
}

}  // namespace
}  // namespace vorn
