// A whole `run` on the fake warehouse over loopback, the way a user's run
// travels: https verified against the tests' own root, every statement
// still running at first and polled until it finishes, every result in
// gzip chunks from an object storage host of its own (https too), and
// every model a real SQLite view or table afterwards.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/capture.hpp"
#include "commands/run.hpp"
#include "connector/fake_sql.hpp"
#include "connector/fake_warehouse.hpp"
#include "connector/runtime.hpp"
#include "support/credential_environment.hpp"
#include "support/limited_threads.hpp"
#include "support/loopback_warehouse.hpp"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using testing::FakeWarehouse;

constexpr const char* kUser = "ana";
constexpr const char* kPassword = "secret-password";
// Polls of each statement that still find it running.
constexpr int kPendingPolls = 2;

testing::TlsFiles server_files() {
  return {testing::test_data_path("server.pem"), testing::test_data_path("server.key")};
}

std::size_t count_requests(const FakeWarehouse& host, std::string_view method,
                           std::string_view path) {
  std::size_t n = 0;
  for (const testing::LoggedRequest& r : host.requests()) {
    if (r.method == method && r.path == path) ++n;
  }
  return n;
}

class RunOnWarehouse : public testing::ReportTest {
 protected:
  void SetUp() override {
    ReportTest::SetUp();
    server.add_user({.name = kUser, .password = kPassword});
    sql.set_token_check([this](std::string_view token) { return server.session_valid(token); });
    sql.script_pending(kPendingPolls);

    std::string tmpl = (fs::temp_directory_path() / "vorn-run-stack-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = fs::canonical(tmpl);
    saved.emplace();
    ::setenv("HOME", dir.c_str(), 1);
    ::setenv("PARVANE_ACCOUNT", server.account().c_str(), 1);
    ::setenv("PARVANE_USER", kUser, 1);
    ::setenv("PARVANE_PASSWORD", kPassword, 1);
    ::setenv("PARVANE_WAREHOUSE", "wh", 1);
    ::unsetenv("PARVANE_DATABASE");
    ::unsetenv("PARVANE_SCHEMA");
    ::unsetenv("PARVANE_ROLE");

    project = dir / "shop";
    write("tarq_project.yml", "name: shop\nprofile: shop\n");
    write("profiles.yml",
          "shop:\n  target: dev\n  outputs:\n    dev:\n      database: shop_dev\n"
          "      schema: analytics\n");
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
  // Two models in the first level, a view and a table; the third reads
  // both of them.
  void write_shop() {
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

  ParvaneEndpoint endpoint() const { return testing::https_endpoint(server); }
  // Polls wait on a virtual clock, so they take no time.
  connector::RuntimeOptions runtime_options(connector::ThreadStarter start_thread = nullptr) {
    return {.clock = clock, .start_thread = std::move(start_thread)};
  }
  Status run(std::vector<std::string> models, std::uint64_t threads,
             connector::ThreadStarter start_thread = nullptr) {
    return run_models(
        project, models, {}, threads, false, false,
        parvane_adapter_factory(endpoint(), runtime_options(std::move(start_thread))));
  }

  FakeWarehouse server{server_files()};
  FakeWarehouse storage{server_files()};
  // Every row of every answer in a chunk of its own, none inline.
  testing::FakeSql sql{server, testing::FakeSqlOptions{.inline_rows = 0, .chunk_rows = 1},
                       &storage};
  std::shared_ptr<connector::VirtualClock> clock = std::make_shared<connector::VirtualClock>();
  fs::path dir;
  fs::path project;
  std::optional<testing::SavedCredentialEnvironment> saved;
};

TEST_F(RunOnWarehouse, EveryModelBecomesARelationAndTheDependantReadsItsUpstreams) {
  write_shop();
  Status status = run({"orders"}, 2);
  const std::string output = stdout_text();
  ASSERT_TRUE(status.has_value()) << status.error().message() << "\n" << output;
  EXPECT_NE(output.find("Will run 3 models (including dependencies)"), std::string::npos) << output;

  EXPECT_TRUE(sql.schema_exists("shop_dev.analytics"));
  EXPECT_EQ(sql.object_kind("shop_dev.analytics.raw_orders"), "view");
  EXPECT_EQ(sql.object_kind("shop_dev.analytics.customers"), "table");
  EXPECT_EQ(sql.object_kind("shop_dev.analytics.orders"), "table");

  // Two connections, each logged in once; the schema and the three models,
  // each polled before its answer came; each answer's row fetched from the
  // storage host alone.
  EXPECT_EQ(count_requests(server, "POST", FakeWarehouse::kLoginTarget), 2u);
  const std::size_t statements = count_requests(server, "POST", testing::kQueryRoute);
  EXPECT_EQ(statements, 4u);
  // The first answer and two polls say it still runs; the third poll brings
  // the result.
  EXPECT_EQ(count_requests(server, "GET", testing::kPollRoute), statements * (kPendingPolls + 1));
  EXPECT_EQ(count_requests(storage, "GET", testing::kChunkRoute), statements);
  EXPECT_EQ(count_requests(server, "GET", testing::kChunkRoute), 0u);
  EXPECT_GE(clock->sleeps(), statements * (kPendingPolls + 1));

  // Read back over the same road: three rows, in three gzip chunks.
  server.clear_log();
  storage.clear_log();
  ParvaneAdapter reader(std::make_unique<connector::Runtime>(2, clock),
                        WarehouseCredentials{.account = server.account(),
                                             .user = kUser,
                                             .password = kPassword,
                                             .warehouse = "wh",
                                             .database = "shop_dev",
                                             .schema = "analytics",
                                             .role = std::nullopt},
                        endpoint());
  ASSERT_TRUE(reader.connect().has_value());
  Result<QueryResult> rows =
      reader.execute("select id, amount, name from shop_dev.analytics.orders order by id", true);
  ASSERT_TRUE(rows.has_value()) << rows.error().message();
  ASSERT_TRUE(rows->rows.has_value());
  const auto row = [](std::int64_t id, std::int64_t amount, JsonValue name) {
    return QueryRow{
        {"ID", JsonValue(id)}, {"AMOUNT", JsonValue(amount)}, {"NAME", std::move(name)}};
  };
  EXPECT_EQ(*rows->rows,
            (std::vector<QueryRow>{row(1, 10, JsonValue("ana")), row(2, 25, JsonValue("bo")),
                                   row(3, 40, JsonValue(nullptr))}));
  EXPECT_EQ(count_requests(storage, "GET", testing::kChunkRoute), 3u);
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
  Status status = run({"core_orders"}, 1);
  ASSERT_TRUE(status.has_value()) << status.error().message() << "\n" << stdout_text();
  EXPECT_EQ(sql.object_kind("shop_dev.analytics.hooked"), "table");
  EXPECT_EQ(sql.object_kind("shop_dev.analytics_core.core_orders"), "table");
}

TEST_F(RunOnWarehouse, RefusedLoginEndsTheRunBeforeAnyStatement) {
  write_shop();
  ::setenv("PARVANE_PASSWORD", "wrong", 1);
  Status status = run({"orders"}, 2);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(), "Failed to open Parvane connection 1/2");
  ASSERT_GE(status.error().causes().size(), 2u);
  EXPECT_EQ(status.error().causes().front(), "Failed to connect to Parvane");
  EXPECT_FALSE(sql.schema_exists("shop_dev.analytics"));
}

TEST_F(RunOnWarehouse, TheSummaryShowsTheServicesControlCharactersEscaped) {
  // The warehouse's message quotes a text the statement computes: a
  // terminal title sequence and a screen clear.
  write("models/noisy.sql",
        "{{ config(materialized='table') }}\nselect json_extract('{}', char(27) || ']0;owned' || "
        "char(7) || char(27) || '[2J') as x");
  Status status = run({"noisy"}, 1);
  const std::string output = stdout_text() + stderr_text();
  ASSERT_FALSE(status.has_value()) << output;
  EXPECT_EQ(status.error().message(), "1 of 1 models failed") << output;
  EXPECT_NE(output.find("\\u{1b}]0;owned\\u{7}\\u{1b}[2J"), std::string::npos) << output;
  EXPECT_EQ(output.find('\x1b'), std::string::npos) << output;
  EXPECT_EQ(output.find('\x07'), std::string::npos) << output;
}

TEST_F(RunOnWarehouse, ARuntimeThatCannotStartEndsTheRunAndReleasesTheOpenedConnections) {
  // The first connection's runtime starts its four threads; the second
  // connection's runtime is refused its second thread.
  write_shop();
  testing::LimitedThreads threads(6);
  Status status = run({"orders"}, 3, threads.starter());
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error(),
            Error("Failed to create the asynchronous runtime for Parvane connection 2/3",
                  {os_error_text(EAGAIN)}));
  // Every thread started has been joined: the second runtime's first one,
  // and the four of the first connection, released with it.
  EXPECT_EQ(threads.started(), 5);
  EXPECT_EQ(threads.finished(), 5);
  EXPECT_EQ(count_requests(server, "POST", FakeWarehouse::kLoginTarget), 1u);
  EXPECT_EQ(count_requests(server, "POST", testing::kQueryRoute), 0u);
  EXPECT_EQ(stdout_text().find("Connected to Parvane"), std::string::npos);
}

TEST_F(RunOnWarehouse, ANameFromTheProjectCannotRunASecondStatement) {
  // A table the second statements would drop.
  std::string error;
  ASSERT_TRUE(sql.run("create table victim (x)", &error)) << error;
  const std::string attack = "\"; drop table victim; --";

  // A model name, an alias and a schema holding a second statement are
  // quoted names; a source database is put in as written, and the
  // warehouse refuses the request that holds two statements.
  write("models/m" + attack + ".sql", "select 1 as id");
  write("models/aliased.sql", "{{ config(alias='a" + attack + "') }}\nselect 2 as id");
  write("models/schemed.sql", "{{ config(schema='s" + attack + "') }}\nselect 3 as id");
  write("models/sources.yml",
        "version: 2\nsources:\n  - name: raw\n    database: 'victim; drop table victim; --'\n"
        "    schema: public\n    tables:\n      - name: orders\n");
  write("models/from_source.sql",
        "{{ config(materialized='table') }}\nselect * from {{ source('raw', 'orders') }}");

  Status status = run({}, 2);
  const std::string output = stdout_text();
  ASSERT_FALSE(status.has_value()) << output;
  EXPECT_EQ(status.error().message(), "1 of 4 models failed") << output;

  EXPECT_EQ(sql.object_kind("shop_dev.analytics.\"m\"\"; drop table victim; --\""), "view");
  EXPECT_EQ(sql.object_kind("shop_dev.analytics.\"a\"\"; drop table victim; --\""), "view");
  EXPECT_EQ(sql.object_kind("shop_dev.\"analytics_s\"\"; drop table victim; --\".schemed"), "view");
  EXPECT_FALSE(sql.object_kind("shop_dev.analytics.from_source").has_value());
  ASSERT_TRUE(sql.run("select count(*) from victim", &error)) << error;
}

}  // namespace
}  // namespace vorn
