/*
 * Checks list_models over a five-model manifest: byte-order listing and numbering, the optional
 * stats pieces, the name, layer and path filters with the header note that echoes them, colours,
 * and that an invalid name filter prints nothing. Each model is placed to test one rule of the
 * filters or the stats.
 */
#include "commands/list.hpp"

#include <gtest/gtest.h>

#include "capture.hpp"

namespace vorn {
namespace {

using testing::model_at;

class ListModels : public testing::ReportTest {
 protected:
  // orders has a text materialization, two tags and three refs with one repeat. stg_orders has a
  // number under "materialized". stg_orders2 lives in staging_archive, Zeta has a backslash path,
  // and my_stg_x contains "stg" in the middle of its name.
  ListModels() {
    manifest.project_name = "shop";
    ModelInfo orders = model_at("models/marts/orders.sql");
    orders.config["materialized"] = JsonValue("table");
    orders.tags = {"daily", "finance"};
    orders.refs = {"stg_orders", "stg_orders", "stg_payments"};
    manifest.models["orders"] = orders;
    ModelInfo stg = model_at("models/staging/stg_orders.sql");
    stg.config["materialized"] = JsonValue(std::int64_t{1});
    manifest.models["stg_orders"] = stg;
    manifest.models["stg_orders2"] = model_at("models/staging_archive/stg_orders2.sql");
    manifest.models["Zeta"] = model_at("models\\Core\\zeta.sql");
    manifest.models["my_stg_x"] = model_at("models/core/my_stg_x.sql");
  }
  TarqManifest manifest;
};

// Byte order puts the capital "Zeta" ahead of every lowercase name, and each model is numbered
// from 1 in that order.
TEST_F(ListModels, AllModelsInByteOrder) {
  ASSERT_TRUE(list_models({}, manifest).has_value());
  EXPECT_EQ(stdout_text(),
            "\nModels in project 'shop': \n"
            "  1. Zeta (models\\Core\\zeta.sql)\n"
            "  2. my_stg_x (models/core/my_stg_x.sql)\n"
            "  3. orders (models/marts/orders.sql)\n"
            "  4. stg_orders (models/staging/stg_orders.sql)\n"
            "  5. stg_orders2 (models/staging_archive/stg_orders2.sql)\n"
            "\nTotal: 5 models\n");
}

TEST_F(ListModels, StatsPieces) {
  ASSERT_TRUE(list_models({.show_stats = true}, manifest).has_value());
  std::string text = stdout_text();
  // The refs count is 3 because the repeated stg_orders is counted twice. The tags keep their
  // given order.
  EXPECT_NE(text.find("  3. orders [table] (daily, finance) 3 refs (models/marts/orders.sql)\n"),
            std::string::npos)
      << text;
  // A number under "materialized" is no text; no refs means no refs piece.
  EXPECT_NE(text.find("  4. stg_orders [view] (models/staging/stg_orders.sql)\n"),
            std::string::npos)
      << text;
}

// The name filter "stg" also matches my_stg_x, but the layer Staging, matched in any case, drops
// it. The path "MODELS\" matches the forward-slash paths because case and separator style are
// ignored. Numbering counts only the models shown, and the note repeats the values as typed.
TEST_F(ListModels, FiltersNumberOnlyWhatIsShownAndTheNoteKeepsTheTypedValues) {
  ListCmd options{.filter = "stg", .layer = "Staging", .path_filter = "MODELS\\"};
  ASSERT_TRUE(list_models(options, manifest).has_value());
  EXPECT_EQ(stdout_text(),
            "\nModels in project 'shop' ( layer: Staging, path: MODELS\\): \n"
            "  1. stg_orders (models/staging/stg_orders.sql)\n"
            "  2. stg_orders2 (models/staging_archive/stg_orders2.sql)\n"
            "\nTotal: 2 models\n");
}

TEST_F(ListModels, PathAloneAndEmptyResult) {
  // "MODELS\Core" matches both the backslash path and models/core.
  ASSERT_TRUE(list_models({.path_filter = "MODELS\\Core"}, manifest).has_value());
  EXPECT_EQ(stdout_text(),
            "\nModels in project 'shop' ( path: MODELS\\Core): \n"
            "  1. Zeta (models\\Core\\zeta.sql)\n"
            "  2. my_stg_x (models/core/my_stg_x.sql)\n"
            "\nTotal: 2 models\n");
  // The layer "models" matches nothing, because the first folder of a relative path has no
  // separator before it. The listing is then empty apart from the header and the total of 0.
  ASSERT_TRUE(list_models({.layer = "models"}, manifest).has_value());
  EXPECT_EQ(stdout_text(),
            "\nModels in project 'shop' ( layer: models): \n"
            "\nTotal: 0 models\n");
}

// "(" is not a valid pattern. The error carries no causes and nothing is printed, so the filter is
// compiled before any output.
TEST_F(ListModels, InvalidFilterPrintsNothing) {
  auto result = list_models({.filter = "("}, manifest);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().causes().empty());
  EXPECT_EQ(stdout_text(), "");
}

// The manifest is cut down to orders alone. The project name, the filter note, the index, the
// name, the materialization, the tags, the refs count, the path and the total each get a separate
// style.
TEST_F(ListModels, Colours) {
  set_color_enabled(true);
  manifest.models = {{"orders", manifest.models["orders"]}};
  ASSERT_TRUE(list_models({.layer = "marts", .show_stats = true}, manifest).has_value());
  EXPECT_EQ(stdout_text(),
            "\nModels in project '\x1b[1;97mshop\x1b[0m'\x1b[2m ( layer: marts)\x1b[0m: \n"
            "  \x1b[2m1\x1b[0m. \x1b[92morders\x1b[0m [\x1b[36mtable\x1b[0m]"
            " \x1b[35m(daily, finance)\x1b[0m \x1b[33m3 \x1b[0mrefs"
            " \x1b[2m(models/marts/orders.sql)\x1b[0m\n"
            "\nTotal: \x1b[97m1\x1b[0m models\n");
}

}  // namespace
}  // namespace vorn
