// A whole `run` on the fake warehouse over loopback: real logins, real
// statements, and every model a real SQLite view or table afterwards.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/capture.hpp"
#include "commands/run.hpp"
#include "support/credential_environment.hpp"
#include "support/loopback_warehouse.hpp"

namespace vorn {
namespace {

namespace fs = std::filesystem;

class RunOnWarehouse : public testing::ReportTest {
 protected:
  void SetUp() override {
    ReportTest::SetUp();
    std::string tmpl = (fs::temp_directory_path() / "vorn-run-stack-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = fs::canonical(tmpl);
    saved.emplace();
    ::setenv("HOME", dir.c_str(), 1);
    ::setenv("PARVANE_ACCOUNT", fake.server.account().c_str(), 1);
    ::setenv("PARVANE_USER", testing::LoopbackWarehouse::kUser, 1);
    ::setenv("PARVANE_PASSWORD", testing::LoopbackWarehouse::kPassword, 1);
    ::setenv("PARVANE_WAREHOUSE", "wh", 1);
    ::unsetenv("PARVANE_DATABASE");
    ::unsetenv("PARVANE_SCHEMA");
    ::unsetenv("PARVANE_ROLE");

    project = dir / "shop";
    write("tarq_project.yml", "name: shop\nprofile: shop\n");
    write("profiles.yml",
          "shop:\n  target: dev\n  outputs:\n    dev:\n      database: shop_dev\n"
          "      schema: analytics\n");
    // Two models in the first level, a view and a table; the third reads
    // both of them.
    write("models/raw_orders.sql",
          "select 1 as id, 10 as amount union all select 2, 25 union all select 3, 40");
    write("models/customers.sql",
          "{{ config(materialized='table') }}\n"
          "select 1 as id, 'ana' as name union all select 2, 'bo'");
    write("models/orders.sql",
          "{{ config(materialized='table') }}\n"
          "select o.id, o.amount, c.name from {{ ref('raw_orders') }} o\n"
          "left join {{ ref('customers') }} c on c.id = o.id");
  }
  void TearDown() override {
    saved.reset();
    fs::remove_all(dir);
    ReportTest::TearDown();
  }
  void write(const std::string& relative, const std::string& text) {
    fs::create_directories((project / relative).parent_path());
    std::ofstream(project / relative) << text;
  }

  testing::LoopbackWarehouse fake;
  fs::path dir;
  fs::path project;
  std::optional<testing::SavedCredentialEnvironment> saved;
};

TEST_F(RunOnWarehouse, EveryModelBecomesARelationAndTheDependantReadsItsUpstreams) {
  Status status = run_models(project, {"orders"}, {}, 2, false, false,
                             parvane_adapter_factory(fake.endpoint()));
  const std::string output = stdout_text();
  ASSERT_TRUE(status.has_value()) << status.error().message() << "\n" << output;
  EXPECT_NE(output.find("Will run 3 models (including dependencies)"), std::string::npos) << output;

  EXPECT_TRUE(fake.sql.schema_exists("shop_dev.analytics"));
  EXPECT_EQ(fake.sql.object_kind("shop_dev.analytics.raw_orders"), "view");
  EXPECT_EQ(fake.sql.object_kind("shop_dev.analytics.customers"), "table");
  EXPECT_EQ(fake.sql.object_kind("shop_dev.analytics.orders"), "table");

  std::string error;
  std::optional<testing::FakeResult> rows =
      fake.sql.run("select id, amount, name from shop_dev.analytics.orders order by id", &error);
  ASSERT_TRUE(rows.has_value()) << error;
  using Row = std::vector<std::optional<std::string>>;
  EXPECT_EQ(rows->rows,
            (std::vector<Row>{{"1", "10", "ana"}, {"2", "25", "bo"}, {"3", "40", std::nullopt}}));

  // Two connections, each logged in once.
  std::size_t logins = 0;
  for (const testing::LoggedRequest& r : fake.server.requests()) {
    if (r.path == testing::FakeWarehouse::kLoginTarget) ++logins;
  }
  EXPECT_EQ(logins, 2u);
}

// Configuration blocks whose hook holds a template, or with a dictionary
// argument, set the materialization and schema and leave nothing behind in
// the statement.
TEST_F(RunOnWarehouse, ConfigurationBlocksWithHooksAndDictionariesAreReadAndRemovedWhole) {
  write("models/hooked.sql",
        "{{ config(post_hook='{{ hide() }}', materialized='table') }}\nselect 1 as id");
  write("models/core_orders.sql",
        "{{\n  config({\"materialized\": \"table\", \"schema\": \"core\"})\n}}\n"
        "select id from {{ ref('hooked') }}");
  Status status = run_models(project, {"core_orders"}, {}, 1, false, false,
                             parvane_adapter_factory(fake.endpoint()));
  ASSERT_TRUE(status.has_value()) << status.error().message() << "\n" << stdout_text();
  EXPECT_EQ(fake.sql.object_kind("shop_dev.analytics.hooked"), "table");
  EXPECT_EQ(fake.sql.object_kind("shop_dev.analytics_core.core_orders"), "table");
}

TEST_F(RunOnWarehouse, RefusedLoginEndsTheRunBeforeAnyStatement) {
  ::setenv("PARVANE_PASSWORD", "wrong", 1);
  Status status = run_models(project, {"orders"}, {}, 2, false, false,
                             parvane_adapter_factory(fake.endpoint()));
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(), "Failed to open Parvane connection 1/2");
  ASSERT_GE(status.error().causes().size(), 2u);
  EXPECT_EQ(status.error().causes().front(), "Failed to connect to Parvane");
  EXPECT_FALSE(fake.sql.schema_exists("shop_dev.analytics"));
}

}  // namespace
}  // namespace vorn
