/*
 * Checks the three macro reports (list_macros, show_macro_usage and locate_macro) over a manifest
 * of three macros and three models. The fixture names models apart from their files, repeats macro
 * names, and has one model call a macro the manifest does not define. The tests therefore show how
 * each report sorts, counts repeats once or many times, matches names exactly, and leaves out
 * empty sections. A failed lookup or an invalid filter prints nothing.
 */
#include "commands/macros.hpp"

#include <gtest/gtest.h>

#include "capture.hpp"

namespace vorn {
namespace {

using testing::model_at;

class Macros : public testing::ReportTest {
 protected:
  // cents_to_dollars has every optional field, with the same model listed twice in refs. The other
  // two macros have only a path.
  Macros() {
    manifest.project_name = "shop";
    MacroInfo cents;
    cents.path = "macros/cents.sql";
    cents.params = "column_name, scale=2";
    cents.refs = {"orders", "orders"};
    cents.sources = {{"raw", "payments"}};
    cents.calls_macros = {"round_it"};
    manifest.macros["cents_to_dollars"] = cents;
    MacroInfo gen;
    gen.path = "macros/gen.sql";
    manifest.macros["generate_schema_name"] = gen;
    manifest.macros["Zeta"] = MacroInfo{.path = "macros/zeta.sql"};

    // Model keys differ from file names on purpose: key "b" is models/a.sql and key "a" is
    // models/c.sql, so the output shows that reports list keys.
    ModelInfo a = model_at("models/a.sql");
    a.macros = {"cents_to_dollars", "cents_to_dollars"};
    a.tags = {"finance"};
    a.config["materialized"] = JsonValue("table");
    manifest.models["b"] = a;
    ModelInfo c = model_at("models/c.sql");
    // The macro is listed twice, once in a different letter case. The materialization is a
    // boolean, which shows as view.
    c.macros = {"Cents_To_Dollars", "cents_to_dollars"};
    c.config["materialized"] = JsonValue(true);
    manifest.models["a"] = c;
    ModelInfo d = model_at("models/d.sql");
    // from_a_package is used by a model but never defined in the manifest.
    d.macros = {"from_a_package"};
    manifest.models["d"] = d;
  }
  TarqManifest manifest;
};

// Macros are listed in byte order, so Zeta comes first. The Parameters, References, Uses and Calls
// lines appear only when they are non-empty. References counts the repeated model, giving 2.
TEST_F(Macros, List) {
  ASSERT_TRUE(list_macros({}, manifest).has_value());
  EXPECT_EQ(stdout_text(),
            "\nMacros in project 'shop': \n"
            "\n  1. Zeta\n"
            "     Path: macros/zeta.sql\n"
            "\n  2. cents_to_dollars\n"
            "     Path: macros/cents.sql\n"
            "     Parameters: column_name, scale=2\n"
            "     References: 2 models\n"
            "     Uses: 1 sources\n"
            "     Calls: 1 macros\n"
            "\n  3. generate_schema_name\n"
            "     Path: macros/gen.sql\n"
            "\nTotal: 3 macros\n");
}

TEST_F(Macros, ListFilterNumbersFromOne) {
  // The filter is an unanchored pattern, so "^gen" has to anchor itself. Numbering starts at 1
  // among the macros kept.
  ASSERT_TRUE(list_macros({.filter = "^gen"}, manifest).has_value());
  EXPECT_EQ(stdout_text(),
            "\nMacros in project 'shop': \n"
            "\n  1. generate_schema_name\n"
            "     Path: macros/gen.sql\n"
            "\nTotal: 1 macros\n");
  // An invalid pattern fails before anything is written.
  ASSERT_FALSE(list_macros({.filter = "("}, manifest).has_value());
  EXPECT_EQ(stdout_text(), "");
}

TEST_F(Macros, UsageCountsAModelOnce) {
  // Model "a" names the macro twice (once in another case) and "b" names it twice exactly. Each is
  // still listed once, in key order, and only the exact spelling counts. The Tags line appears
  // only for the model that has tags.
  ASSERT_TRUE(show_macro_usage("cents_to_dollars", manifest).has_value());
  EXPECT_EQ(stdout_text(),
            "\nModels using macro 'cents_to_dollars':\n"
            "\n  1. a\n"
            "     Path: models/c.sql\n"
            "     Materialization: view\n"
            "\n  2. b\n"
            "     Path: models/a.sql\n"
            "     Materialization: table\n"
            "     Tags: finance\n"
            "\nTotal: 2 models\n");
  // A defined macro that no model uses gets a single message instead of a list.
  ASSERT_TRUE(show_macro_usage("Zeta", manifest).has_value());
  EXPECT_EQ(stdout_text(),
            "\nModels using macro 'Zeta':\n"
            "  No models found using this macro\n");
}

TEST_F(Macros, NotFoundIsExact) {
  // Lookup is exact: a name in another case, a name only used by a model, and the empty name are
  // all reported as not found by both commands.
  for (const char* name : {"Cents_To_Dollars", "from_a_package", ""}) {
    SCOPED_TRACE(name);
    auto usage = show_macro_usage(name, manifest);
    ASSERT_FALSE(usage.has_value());
    EXPECT_EQ(usage.error().message(), fmt::format("Macro '{}' not found in manifest", name));
    EXPECT_FALSE(locate_macro(name, manifest).has_value());
  }
  EXPECT_EQ(stdout_text(), "");
}

TEST_F(Macros, Locate) {
  // References are listed with their repeat, as in refs. Sources print as source.table. "Used by"
  // counts distinct models (2), not mentions.
  ASSERT_TRUE(locate_macro("cents_to_dollars", manifest).has_value());
  EXPECT_EQ(stdout_text(),
            "\nMacro information for 'cents_to_dollars':\n"
            "  Defined in: macros/cents.sql\n"
            "\n  Parameters: column_name, scale=2\n"
            "\n  References 2 models:\n"
            "    • orders\n"
            "    • orders\n"
            "\n  Uses 1 sources:\n"
            "    • raw.payments\n"
            "\n  Calls 1 other macros:\n"
            "    • round_it\n"
            "\n  Used by: 2 models\n");
  // With no parameters, refs, sources, calls or users, only the definition line and the unused
  // message remain.
  ASSERT_TRUE(locate_macro("Zeta", manifest).has_value());
  EXPECT_EQ(stdout_text(),
            "\nMacro information for 'Zeta':\n"
            "  Defined in: macros/zeta.sql\n"
            "\n  Not used by any models\n");
}

TEST_F(Macros, LocateColours) {
  set_color_enabled(true);
  // With refs and params cleared, their sections vanish. The check then compares the colours of
  // the remaining sections, including the source and table parts of each source, which are
  // coloured separately.
  manifest.macros["cents_to_dollars"].refs.clear();
  manifest.macros["cents_to_dollars"].params.clear();
  ASSERT_TRUE(locate_macro("cents_to_dollars", manifest).has_value());
  EXPECT_EQ(stdout_text(),
            "\nMacro information for '\x1b[1;95mcents_to_dollars\x1b[0m':\n"
            "  Defined in: \x1b[1;97mmacros/cents.sql\x1b[0m\n"
            "\n  Uses \x1b[36m1\x1b[0m sources:\n"
            "    • \x1b[36mraw\x1b[0m.\x1b[36mpayments\x1b[0m\n"
            "\n  Calls \x1b[33m1\x1b[0m other macros:\n"
            "    • \x1b[35mround_it\x1b[0m\n"
            "\n  Used by: \x1b[97m2\x1b[0m models\n");
}

}  // namespace
}  // namespace vorn
