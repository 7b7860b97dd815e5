/*
 * Drives run_models against a temporary nine-model project and an in-process warehouse, reached
 * through fake adapters from a counting factory. The tests check the progress text, the SQL sent,
 * how connections are opened and released, and which failures stop a run before any connection.
 * Each test gets a fresh directory holding a project file, a profile and model files. SetUp
 * creates the saved credential environment and then sets the credential variables; TearDown resets
 * it before deleting the directory. The run helper captures standard output with durations masked,
 * so every report compares as exact text.
 */
#include "commands/run.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/regex.hpp"
#include "base/worker_pool.hpp"
#include "capture.hpp"
#include "support/credential_environment.hpp"
#include "support/in_process_warehouse.hpp"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using testing::InProcessWarehouse;

// Evaluated during static initialisation, so the global worker pool is sized to four before any
// test runs. The bool itself is not read.
const bool kPoolSized = WorkerPool::set_size(4) && WorkerPool::global().size() == 4;

// Durations vary from run to run, so any "digits.dds" such as "0.03s" becomes "T.TTs" before
// comparison.
std::string mask_times(const std::string& text) {
  static const Regex seconds = Regex::compile_fixed(R"(\d+\.\d\ds)");
  return seconds.replace_all(text, "T.TTs");
}

// The run report's rule is sixty "═" characters, shorter than the eighty of the analysis reports.
const std::string kRunRule = [] {
  std::string s;
  for (int i = 0; i < 60; ++i) s += "═";
  return s;
}();

class RunModels : public testing::ReportTest {
 protected:
  void SetUp() override {
    ReportTest::SetUp();
    std::string tmpl = (fs::temp_directory_path() / "vorn-run-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    // dir is the canonical form of the created folder, and all project paths are built from it.
    dir = fs::canonical(tmpl);
    saved.emplace();
    project = dir / "shop";
    // The profile gives database SHOP_DEV and schema analytics. The expected statements show these
    // as qualifiers of each model's table or view.
    write("tarq_project.yml", "name: shop\nprofile: shop\n");
    write("profiles.yml",
          "shop:\n  target: dev\n  outputs:\n    dev:\n      database: SHOP_DEV\n"
          "      schema: analytics\n");
    write("models/raw_orders.sql", "select 1 as id");
    write("models/stg_orders.sql", "select id from {{ ref('raw_orders') }}");
    write("models/orders.sql",
          "{{ config(materialized='table') }}\nselect id from {{ ref('stg_orders') }}");
    write("models/customers.sql", "select 2 as id");
    // x and y refer to each other, forming the cycle used by the failure cases. With these nine
    // files the manifest reports 9 models.
    write("models/x.sql", "select * from {{ ref('y') }}");
    write("models/y.sql", "select * from {{ ref('x') }}");
    // A name with a dot: its identifier is model.shop.a.b.
    write("models/a.sql", "select 3 as id");
    write("models/a.b.sql", "select 4 as id");
    write("models/c.sql", "select * from {{ ref('a.b') }}");
    set_credentials();
  }
  void TearDown() override {
    saved.reset();
    fs::remove_all(dir);
    ReportTest::TearDown();
  }

  // Creates the missing folders first, so a nested path such as models/... can be written
  // directly.
  void write(const std::string& relative, const std::string& text) {
    fs::create_directories((project / relative).parent_path());
    std::ofstream(project / relative) << text;
  }
  // HOME points to the test directory. Account, user, password and warehouse are set, while
  // database, schema and role are removed.
  void set_credentials() {
    ::setenv("HOME", dir.c_str(), 1);
    ::setenv("PARVANE_ACCOUNT", "acme", 1);
    ::setenv("PARVANE_USER", "ana", 1);
    ::setenv("PARVANE_PASSWORD", "secret-password", 1);
    ::setenv("PARVANE_WAREHOUSE", "wh", 1);
    ::unsetenv("PARVANE_DATABASE");
    ::unsetenv("PARVANE_SCHEMA");
    ::unsetenv("PARVANE_ROLE");
  }
  // Clears every credential variable except HOME, for the tests that need credentials to be
  // missing.
  void unset_credentials() {
    for (const char* name : testing::kCredentialVariables) {
      if (std::string_view(name) != "HOME") ::unsetenv(name);
    }
  }

  // Opens fake connections; the `fail_at`-th call fails instead.
  AdapterFactory factory(int fail_at = 0) {
    // connects counts every attempt and is never reset within a test. The attempt whose 1-based
    // count equals fail_at fails; the default 0 never matches because the first attempt is 1. Each
    // adapter shares the one warehouse and receives the credentials' database and schema.
    return [this, fail_at](const WarehouseCredentials& c)
               -> std::expected<std::unique_ptr<WarehouseAdapter>, ConnectionFailure> {
      ++connects;
      if (connects == fail_at) {
        return std::unexpected(
            ConnectionFailure{ConnectionFailure::Stage::Connect,
                              Error("Failed to connect to Parvane",
                                    {"Incorrect username or password was specified"})});
      }
      return std::make_unique<testing::FakeAdapter>(warehouse, c.database, c.schema);
    };
  }

  // Defaults to two threads with a real, dependency-following run. Output is read back after every
  // call, so each test sees only that run's text.
  Status run(const std::vector<std::string>& models, std::optional<std::string> select = {},
             std::uint64_t threads = 2, bool dry_run = false, bool no_deps = false,
             int fail_at = 0) {
    Status status =
        run_models(project, models, select, threads, dry_run, no_deps, factory(fail_at));
    output = mask_times(stdout_text());
    return status;
  }

  // dir is the temporary root; project is its shop subfolder.
  fs::path dir;
  fs::path project;
  // Held in an optional so TearDown can end it before the directory is removed.
  std::optional<testing::SavedCredentialEnvironment> saved;
  // Shared with every fake adapter. It records the statements received and the number of open
  // connections, and fails statements containing fail_when_contains.
  std::shared_ptr<InProcessWarehouse> warehouse = std::make_shared<InProcessWarehouse>();
  int connects = 0;
  std::string output;
};

// orders pulls in stg_orders and raw_orders, giving three layers of one model each. Two threads
// open two connections. The statements are the schema creation plus one per model. Only orders is
// a table, because of its config, and its ref becomes SHOP_DEV.analytics.stg_orders. Zero open
// connections at the end means every connection was released.
TEST_F(RunModels, RunsTheModelWithItsUpstreamModelsLayerByLayer) {
  ASSERT_TRUE(run({"orders"}).has_value());
  EXPECT_EQ(output,
            "Building manifest...\n"
            "Loaded manifest with 9 models\n"
            "Selected 1 models\n"
            "Will run 3 models (including dependencies)\n"
            "Connecting to Parvane account: acme\n"
            "Creating connection pool with 2 connections...\n"
            "✓ Connected to Parvane with 2 connections\n"
            "\n" +
                kRunRule +
                "\n"
                "Preparing execution...\n"
                "Running 3 models...\n"
                "Organized into 3 dependency layers (L1:1, L2:1, L3:1)\n"
                "\n"
                "Layer 1 [0/3] - 1 models\n"
                "✓ raw_orders in T.TTs [0 rows]\n"
                "Layer 1 completed (1 ✓) [1/3] in T.TTs\n"
                "\n"
                "Layer 2 [1/3] - 1 models\n"
                "✓ stg_orders in T.TTs [0 rows]\n"
                "Layer 2 completed (1 ✓) [2/3] in T.TTs\n"
                "\n"
                "Layer 3 [2/3] - 1 models\n"
                "✓ orders in T.TTs [0 rows]\n"
                "Layer 3 completed (1 ✓) [3/3] in T.TTs\n" +
                kRunRule +
                "\n"
                "\n"
                "Run Summary\n"
                "  Total models: 3\n"
                "  Successful: 3\n"
                "  Total time: T.TTs\n");
  EXPECT_EQ(connects, 2);
  ASSERT_EQ(warehouse->statements.size(), 4u);
  EXPECT_EQ(warehouse->statements[0], "CREATE SCHEMA IF NOT EXISTS SHOP_DEV.ANALYTICS");
  EXPECT_EQ(warehouse->statements[3],
            "CREATE OR REPLACE TABLE SHOP_DEV.ANALYTICS.ORDERS AS\n\n"
            "select id from SHOP_DEV.analytics.stg_orders");
  // The password is never shown.
  EXPECT_EQ(output.find("secret-password"), std::string::npos);
  EXPECT_EQ(warehouse->open_connections.load(), 0);
}

// Only stg_orders' statement fails. The run goes on into the next layer, so orders still executes.
// The failure and its causes are printed in the layer and again after the summary, and only then
// does the command return "1 of 4 models failed".
TEST_F(RunModels, FailedModelIsReportedAndTheCommandFailsAfterTheSummary) {
  warehouse->fail_when_contains = {"ANALYTICS.STG_ORDERS "};
  Status status = run({"orders", "customers"}, {}, 2, false, false);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error(), Error("1 of 4 models failed"));
  const std::string tail = output.substr(output.find("Preparing execution..."));
  EXPECT_EQ(tail,
            "Preparing execution...\n"
            "Running 4 models...\n"
            "Organized into 3 dependency layers (L1:2, L2:1, L3:1)\n"
            "\n"
            "Layer 1 [0/4] - 2 models\n"
            "✓ customers in T.TTs [0 rows]\n"
            "✓ raw_orders in T.TTs [0 rows]\n"
            "Layer 1 completed (2 ✓) [2/4] in T.TTs\n"
            "\n"
            "Layer 2 [2/4] - 1 models\n"
            "✗ stg_orders - Failed to execute model: stg_orders\n"
            "  Caused by: Failed to create view\n"
            "  Caused by: Failed to execute SQL\n"
            "  Caused by: SQL compilation error\n"
            "Layer 2 completed (0 ✓, 1 ✗) [3/4] in T.TTs\n"
            "\n"
            "Layer 3 [3/4] - 1 models\n"
            "✓ orders in T.TTs [0 rows]\n"
            "Layer 3 completed (1 ✓) [4/4] in T.TTs\n" +
                kRunRule +
                "\n"
                "\n"
                "Run Summary\n"
                "  Total models: 4\n"
                "  Successful: 3\n"
                "  Errors: 1\n"
                "  Total time: T.TTs\n"
                "\n"
                "Failed models:\n"
                "  stg_orders - Failed to execute model: stg_orders\n"
                "  Caused by: Failed to create view\n"
                "  Caused by: Failed to execute SQL\n"
                "  Caused by: SQL compilation error\n");
}

// With every credential unset, a dry run still resolves and prints the dependency order, and it
// never calls the factory.
TEST_F(RunModels, DryRunPrintsTheOrderWithoutCredentials) {
  unset_credentials();
  ASSERT_TRUE(run({"orders"}, {}, 1, true).has_value());
  EXPECT_EQ(output,
            "Building manifest...\n"
            "Loaded manifest with 9 models\n"
            "Selected 1 models\n"
            "Will run 3 models (including dependencies)\n"
            "\n"
            "Dry run - would execute in order:\n"
            "  1. raw_orders\n"
            "  2. stg_orders\n"
            "  3. orders\n");
  EXPECT_EQ(connects, 0);
}

// With no_deps the given list is used as it is: the repeated orders is counted and run twice, in
// the order given, and no upstream models are added.
TEST_F(RunModels, NoDepsKeepsTheSelectionAsGiven) {
  ASSERT_TRUE(run({"orders", "customers", "orders"}, {}, 1, true, true).has_value());
  EXPECT_EQ(output.substr(output.find("Selected")),
            "Selected 3 models\n"
            "Will run 3 models\n"
            "\n"
            "Dry run - would execute in order:\n"
            "  1. orders\n"
            "  2. customers\n"
            "  3. orders\n");
}

// c refers to a.b. The dotted name joins the closure whole, without pulling in the separate model
// a.
TEST_F(RunModels, ModelNamesWithDotsJoinTheClosureWhole) {
  ASSERT_TRUE(run({"c"}, {}, 1, true).has_value());
  EXPECT_EQ(output.substr(output.find("Will run")),
            "Will run 2 models (including dependencies)\n"
            "\n"
            "Dry run - would execute in order:\n"
            "  1. a.b\n"
            "  2. c\n");
}

// With no model names, the select pattern filters the whole manifest. It keeps the two names
// starting raw_ or stg_, and no_deps adds nothing upstream.
TEST_F(RunModels, SelectKeepsMatchingNames) {
  ASSERT_TRUE(run({}, "^(raw|stg)_", 1, true, true).has_value());
  EXPECT_EQ(output.substr(output.find("Selected")),
            "Selected 2 models\n"
            "Will run 2 models\n"
            "\n"
            "Dry run - would execute in order:\n"
            "  1. raw_orders\n"
            "  2. stg_orders\n");
}

TEST_F(RunModels, StepsBeforeExecutionFailWithoutRunningAnything) {
  struct Case {
    std::vector<std::string> models;
    std::optional<std::string> select;
    std::uint64_t threads;
    bool no_deps;
    const char* message;
  } cases[] = {
      {{"orders.sql"}, {}, 1, false, "Model 'orders.sql' not found in manifest"},
      {{"orders"}, "zzz", 1, false, "No models selected"},
      {{"x"}, {}, 1, false, "Cycle detected in model dependencies"},
      // Unsorted under --no-deps, the cycle is still found before any login.
      {{"x", "y"}, {}, 2, true, "Cycle detected in model dependencies"},
      {{}, {}, 4, true, "Cycle detected in model dependencies"},
      {{"orders"}, {}, 0, false, "--threads must be at least 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Status status = run(c.models, c.select, c.threads, false, c.no_deps);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().message(), c.message);
    EXPECT_EQ(connects, 0);
    EXPECT_EQ(output.find("Connecting"), std::string::npos);
  }
  // An invalid select pattern names the pattern and keeps the engine's message as its one cause.
  Status bad = run({}, "(", 1);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "Invalid regex pattern: (");
  EXPECT_EQ(bad.error().causes().size(), 1u);
}

// With no credential variables, loading fails with a message and two causes, before any connection
// is tried.
TEST_F(RunModels, MissingCredentialsAreReportedWithTheirCause) {
  unset_credentials();
  Status status = run({"customers"});
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(
      status.error(),
      Error("Failed to load Parvane credentials from profiles.yml and environment variables",
            {"PARVANE_ACCOUNT environment variable not set", "environment variable not found"}));
  EXPECT_EQ(connects, 0);
}

// Asking for four connections, the second attempt fails. The one already opened is released, the
// error names attempt 2/4 with the connection causes, and no statement is sent.
TEST_F(RunModels, FailedConnectionReleasesTheOpenedOnesAndRunsNothing) {
  Status status = run({"customers"}, {}, 4, false, false, /*fail_at=*/2);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error(), Error("Failed to open Parvane connection 2/4",
                                  {"Failed to connect to Parvane",
                                   "Incorrect username or password was specified"}));
  EXPECT_EQ(connects, 2);
  EXPECT_EQ(warehouse->open_connections.load(), 0);
  EXPECT_TRUE(warehouse->statements.empty());
  EXPECT_EQ(output.find("Connected"), std::string::npos);
}

TEST_F(RunModels, SavedManifestIsUsedUnchanged) {
  // The first run builds and saves the manifest. The second loads the saved one, so its output
  // begins with "Loaded" and still counts 9 models, ignoring the new file. new_model is therefore
  // not found.
  ASSERT_TRUE(run({"customers"}, {}, 1, true).has_value());
  write("models/new_model.sql", "select 5 as id");
  ASSERT_TRUE(run({"customers"}, {}, 1, true).has_value());
  EXPECT_EQ(output.substr(0, output.find('\n') + 1), "Loaded manifest with 9 models\n");
  EXPECT_FALSE(run({"new_model"}, {}, 1, true).has_value());
}

TEST_F(RunModels, DefaultFactoryLogsInThroughTheParvaneClient) {
  // An account that the client refuses before any request leaves the machine.
  ::setenv("PARVANE_ACCOUNT", "acme/evil", 1);
  // No factory is passed, so the default one is used. An account containing "/" is refused by the
  // warehouse client's URL check, and that message becomes the last cause.
  Status status = run_models(project, {"customers"}, {}, 1, false, false);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error(),
            Error("Failed to open Parvane connection 1/1",
                  {"Failed to connect to Parvane",
                   "url error: the account may hold only letters, digits, '.', '_' and '-'"}));
}

}  // namespace
}  // namespace vorn
