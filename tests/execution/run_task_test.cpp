/*
 * Tests the model run driver. dependency_layers puts each model of a run one layer past its
 * deepest reference within the run, sorted by name within a layer, and reports cycles.
 * execute_models first creates each needed schema once, then runs the layers in turn over a
 * ConnectionPool, printing progress and a result per model; print_run_summary prints the totals.
 * Driver runs against an in-process fake warehouse that records statements, timings and
 * concurrency, and can be made to fail, throw, delay or hold statements. Output is captured and
 * elapsed times are masked, so whole transcripts compare exactly.
 */
#include "execution/run_task.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/output.hpp"
#include "base/regex.hpp"
#include "base/style.hpp"
#include "base/worker_pool.hpp"
#include "commands/capture.hpp"
#include "support/in_process_warehouse.hpp"

namespace vorn {
namespace {

using testing::InProcessWarehouse;

// Enough workers for the concurrency tests on any machine. The pool is made
// here, so that the first run's request for its own size changes nothing.
const bool kPoolSized = WorkerPool::set_size(8) && WorkerPool::global().size() == 8;

// Each ref adds a union that names the upstream model through ref(), so raw_sql and refs agree.
ModelInfo model(std::string name, std::vector<std::string> refs = {}) {
  ModelInfo m;
  m.name = name;
  m.path = "models/" + name + ".sql";
  m.raw_sql = "select 1 as id";
  for (const std::string& r : refs) m.raw_sql += " union all select id from {{ ref('" + r + "') }}";
  m.refs = std::move(refs);
  return m;
}

// Models are keyed by their name, which is copied first because the model itself is then moved.
TarqManifest manifest_of(std::vector<ModelInfo> models) {
  TarqManifest m;
  m.project_name = "shop";
  for (ModelInfo& model : models) {
    std::string name = model.name;
    m.models.emplace(std::move(name), std::move(model));
  }
  return m;
}

// Elapsed seconds vary from run to run.
std::string mask_times(const std::string& text) {
  // Any number with two decimals followed by "s", such as "0.03s", becomes "T.TTs". Row counts in
  // brackets have no decimals and are kept.
  static const Regex seconds = Regex::compile_fixed(R"(\d+\.\d\ds)");
  return seconds.replace_all(text, "T.TTs");
}

// One fixture holds the warehouse, the latest pool and the masked output, so a test can check
// statements and returned connections after run.
class Driver : public testing::ReportTest {
 protected:
  Result<std::vector<ModelRunResult>> run(const TarqManifest& manifest,
                                          const std::vector<std::string>& ordered,
                                          std::size_t connections = 2) {
    // A new pool is built for each run over the shared warehouse, so pool checks refer to the
    // latest run.
    pool = *ConnectionPool::create(testing::fake_connections(warehouse, connections));
    const RunContext context{"DB", "PUBLIC", connections, manifest, pool};
    auto results = execute_models(context, ordered);
    // take_captured drains the stream, so output holds only this run's text.
    output = mask_times(out().take_captured());
    return results;
  }

  std::vector<std::string> model_statements() {
    std::vector<std::string> out;
    for (const std::string& s : warehouse->statements) {
      // Schema statements are dropped and each statement is cut before " AS". The list is sorted
      // because models in one layer finish in any order.
      if (!s.starts_with("CREATE SCHEMA")) out.push_back(s.substr(0, s.find(" AS")));
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  std::shared_ptr<InProcessWarehouse> warehouse = std::make_shared<InProcessWarehouse>();
  std::shared_ptr<ConnectionPool> pool;
  std::string output;
};

// A model sits one layer past its deepest in-run reference, and names are sorted within a layer.
// References outside the run are ignored, and a name that is not in the manifest still gets a
// layer-1 entry.
TEST(DependencyLayers, LevelsFollowReferencesWithinTheRun) {
  const TarqManifest m = manifest_of({model("raw"), model("stg", {"raw"}), model("int", {"stg"}),
                                      model("wide", {"raw", "int"}), model("lone"),
                                      model("outside_ref", {"not_in_run"})});
  struct Case {
    std::vector<std::string> ordered;
    std::vector<std::vector<std::string>> layers;
  } cases[] = {
      {{"raw", "stg", "int", "wide", "lone"}, {{"lone", "raw"}, {"stg"}, {"int"}, {"wide"}}},
      // Without its upstream model in the run, stg has no dependencies here.
      {{"stg"}, {{"stg"}}},
      {{"int", "raw"}, {{"int", "raw"}}},
      // A repeated name is one entry.
      {{"raw", "raw", "stg"}, {{"raw"}, {"stg"}}},
      {{"outside_ref", "ghost"}, {{"ghost", "outside_ref"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.ordered));
    // The expected layers of each case show that the order of the run list does not matter.
    auto layers = dependency_layers(m, c.ordered);
    ASSERT_TRUE(layers.has_value());
    EXPECT_EQ(*layers, c.layers);
  }
}

TEST(DependencyLayers, CycleIsReportedNotFollowed) {
  const TarqManifest m = manifest_of(
      {model("x", {"y"}), model("y", {"x"}), model("self", {"self"}), model("a", {"x"})});
  for (const std::vector<std::string>& ordered :
       std::vector<std::vector<std::string>>{{"x", "y"}, {"a", "x", "y"}, {"self"}}) {
    auto layers = dependency_layers(m, ordered);
    ASSERT_FALSE(layers.has_value());
    // A cycle among the run's models, including a model that refers to itself, fails the whole
    // call with one fixed message.
    EXPECT_EQ(layers.error().message(), "Cycle detected in model dependencies");
  }
  // Only the run's models matter: x alone has no cycle.
  EXPECT_TRUE(dependency_layers(m, {"x"}).has_value());
}

TEST(DependencyLayers, LongChainNeedsNoDeepStack) {
  std::vector<ModelInfo> models;
  std::vector<std::string> ordered;
  for (int i = 0; i < 200000; ++i) {
    models.push_back(i == 0 ? model("m0")
                            : model("m" + std::to_string(i), {"m" + std::to_string(i - 1)}));
    ordered.push_back("m" + std::to_string(i));
  }
  const TarqManifest m = manifest_of(std::move(models));
  // Listing the chain from its end checks that order in the list is irrelevant. 200000 layers mean
  // one layer for each link, and the test's name asks for this to work without a deep call stack.
  std::reverse(ordered.begin(), ordered.end());
  auto layers = dependency_layers(m, ordered);
  ASSERT_TRUE(layers.has_value());
  EXPECT_EQ(layers->size(), 200000u);
}

TEST_F(Driver, SuccessfulRunPrintsLayersAndResults) {
  TarqManifest m = manifest_of({model("stg_orders"), model("stg_customers"),
                                model("orders", {"stg_orders", "stg_customers"})});
  // Only this model is set to a table; the others default to views, as the statements below show.
  m.models["orders"].config["materialized"] = JsonValue(std::string("table"));
  warehouse->rows = 3;
  auto results = run(m, {"stg_customers", "stg_orders", "orders"});
  ASSERT_TRUE(results.has_value());
  EXPECT_EQ(output,
            "Preparing execution...\n"
            "Running 3 models...\n"
            "Organized into 2 dependency layers (L1:2, L2:1)\n"
            "\n"
            "Layer 1 [0/3] - 2 models\n"
            "✓ stg_customers in T.TTs [3 rows]\n"
            "✓ stg_orders in T.TTs [3 rows]\n"
            "Layer 1 completed (2 ✓) [2/3] in T.TTs\n"
            "\n"
            "Layer 2 [2/3] - 1 models\n"
            "✓ orders in T.TTs [3 rows]\n"
            "Layer 2 completed (1 ✓) [3/3] in T.TTs\n");
  ASSERT_EQ(results->size(), 3u);
  // Messages keep the model's own case, while the SQL sent upper-cases the names.
  EXPECT_EQ((*results)[0].message, "CREATE VIEW DB.PUBLIC.stg_customers");
  EXPECT_EQ((*results)[2].message, "CREATE TABLE DB.PUBLIC.orders");
  EXPECT_EQ((*results)[2].rows, 3u);
  EXPECT_EQ(model_statements(),
            (std::vector<std::string>{"CREATE OR REPLACE TABLE DB.PUBLIC.ORDERS",
                                      "CREATE OR REPLACE VIEW DB.PUBLIC.STG_CUSTOMERS",
                                      "CREATE OR REPLACE VIEW DB.PUBLIC.STG_ORDERS"}));
  // With no terminal the progress bar is hidden, so the error stream stays empty.
  EXPECT_EQ(err().take_captured(), "");  // no terminal: no progress bar
  EXPECT_EQ(pool->available(), 2u);
}

TEST_F(Driver, FailureInTheMiddleOfALayerLeavesTheOthersAndLaterLayersRunning) {
  TarqManifest m = manifest_of({model("a"), model("b"), model("c"), model("d", {"b"}),
                                model("e", {"d"}), model("num"), model("eph")});
  // A materialization that is not a string is treated as a view, as the CREATE VIEW message for
  // num shows.
  m.models["num"].config["materialized"] = JsonValue(std::int64_t{7});
  m.models["eph"].config["materialized"] = JsonValue(std::string("Ephemeral"));
  // The trailing space keeps the match to model b's own statement.
  warehouse->fail_when_contains = {"PUBLIC.B "};
  auto results = run(m, {"a", "b", "c", "num", "eph", "d", "e"});
  ASSERT_TRUE(results.has_value());
  EXPECT_EQ(output,
            "Preparing execution...\n"
            "Running 7 models...\n"
            "Organized into 3 dependency layers (L1:5, L2:1, L3:1)\n"
            "\n"
            "Layer 1 [0/7] - 5 models\n"
            "✓ a in T.TTs [0 rows]\n"
            "✗ b - Failed to execute model: b\n"
            "  Caused by: Failed to create view\n"
            "  Caused by: Failed to execute SQL\n"
            "  Caused by: SQL compilation error\n"
            "✓ c in T.TTs [0 rows]\n"
            "✗ eph - Failed to get materialization for type: Ephemeral\n"
            "  Caused by: Unsupported materialization type: Ephemeral\n"
            "✓ num in T.TTs [0 rows]\n"
            "Layer 1 completed (3 ✓, 2 ✗) [5/7] in T.TTs\n"
            "\n"
            "Layer 2 [5/7] - 1 models\n"
            "✓ d in T.TTs [0 rows]\n"
            "Layer 2 completed (1 ✓) [6/7] in T.TTs\n"
            "\n"
            "Layer 3 [6/7] - 1 models\n"
            "✓ e in T.TTs [0 rows]\n"
            "Layer 3 completed (1 ✓) [7/7] in T.TTs\n");
  ASSERT_EQ(results->size(), 7u);
  EXPECT_TRUE((*results)[1].failed);
  // A model that fails records a zero duration.
  EXPECT_EQ((*results)[1].duration, ElapsedTime{});
  // Results follow the layers, sorted within each, so index 1 is b and index 4 is num.
  EXPECT_EQ((*results)[4].message, "CREATE VIEW DB.PUBLIC.num");
  // The unsupported materialization sent nothing.
  for (const std::string& s : warehouse->statements) EXPECT_EQ(s.find("EPH"), std::string::npos);
  EXPECT_EQ(pool->available(), 2u);
}

TEST_F(Driver, SchemaFailureStopsBeforeAnyModel) {
  TarqManifest m = manifest_of({model("a"), model("b"), model("c")});
  m.models["b"].schema = "marts";
  m.models["c"].database = "other";
  warehouse->fail_when_contains = {"MARTS"};
  auto results = run(m, {"a", "b", "c"});
  // In name order, DB.PUBLIC first: creation stops at DB.marts, and
  // other.PUBLIC is never tried.
  ASSERT_FALSE(results.has_value());
  // Schemas are created in name order: DB.PUBLIC sorts before DB.marts, and both before
  // other.PUBLIC. The first failure stops the run with its cause chain, and no model line is
  // printed.
  EXPECT_EQ(results.error(), Error("Failed to create schema DB.marts",
                                   {"Failed to execute SQL", "SQL compilation error"}));
  EXPECT_EQ(output, "Preparing execution...\n");
  EXPECT_EQ(warehouse->statements,
            (std::vector<std::string>{"CREATE SCHEMA IF NOT EXISTS DB.PUBLIC",
                                      "CREATE SCHEMA IF NOT EXISTS DB.MARTS"}));
  // The connections used for schemas were all returned despite the error.
  EXPECT_EQ(pool->available(), 2u);
}

TEST_F(Driver, EachSchemaIsCreatedOnce) {
  TarqManifest m = manifest_of({model("a"), model("b"), model("c")});
  m.models["c"].schema = "marts";
  ASSERT_TRUE(run(m, {"a", "b", "c"}).has_value());
  std::vector<std::string> schemas;
  for (const std::string& s : warehouse->statements) {
    if (s.starts_with("CREATE SCHEMA")) schemas.push_back(s);
  }
  // Models a and b share DB.PUBLIC, and it is created only once.
  EXPECT_EQ(schemas, (std::vector<std::string>{"CREATE SCHEMA IF NOT EXISTS DB.PUBLIC",
                                               "CREATE SCHEMA IF NOT EXISTS DB.MARTS"}));
}

TEST_F(Driver, RepeatedNameCountsTwiceButRunsOnce) {
  const TarqManifest m = manifest_of({model("orders")});
  auto results = run(m, {"orders", "orders"});
  ASSERT_TRUE(results.has_value());
  EXPECT_EQ(output,
            "Preparing execution...\n"
            "Running 2 models...\n"
            "Organized into 1 dependency layers (L1:1)\n"
            "\n"
            "Layer 1 [0/2] - 1 models\n"
            "✓ orders in T.TTs [0 rows]\n"
            // The layer holds the name once, so done counts it once.
            "Layer 1 completed (1 ✓) [1/2] in T.TTs\n");
  // The repeated name is counted in "Running 2 models" but produces only one result and one
  // statement.
  EXPECT_EQ(results->size(), 1u);
  EXPECT_EQ(model_statements().size(), 1u);
}

TEST_F(Driver, CycleInTheRunIsReportedBeforeTheWarehouseIsTouched) {
  const TarqManifest m = manifest_of({model("x", {"y"}), model("y", {"x"})});
  auto results = run(m, {"x", "y"});
  ASSERT_FALSE(results.has_value());
  EXPECT_EQ(results.error().message(), "Cycle detected in model dependencies");
  // The cycle is found before any schema statement is sent.
  EXPECT_TRUE(warehouse->statements.empty());
}

TEST_F(Driver, NeverMoreModelsAtOnceThanConnectionsAndLayersWaitForEachOther) {
  std::vector<ModelInfo> models;
  std::vector<std::string> ordered;
  for (int i = 0; i < 12; ++i) {
    models.push_back(model("first_" + std::to_string(i)));
    models.push_back(model("second_" + std::to_string(i), {"first_" + std::to_string(i)}));
  }
  for (const ModelInfo& mi : models) ordered.push_back(mi.name);
  const TarqManifest m = manifest_of(std::move(models));
  // A 5 ms latency keeps statements overlapping long enough for the count of running statements to
  // reach the limit.
  warehouse->latency = std::chrono::milliseconds(5);
  warehouse->gather = 3;
  ASSERT_TRUE(run(m, ordered, 3).has_value());
  // Three connections allow exactly three statements at once; more would mean models ran without
  // holding a connection.
  EXPECT_EQ(warehouse->max_running.load(), 3);

  std::chrono::steady_clock::time_point last_first_end{},
      first_second_start = std::chrono::steady_clock::time_point::max();
  for (const auto& span : warehouse->spans) {
    if (span.sql.find("FIRST_") != std::string::npos && span.sql.starts_with("CREATE OR")) {
      last_first_end = std::max(last_first_end, span.end);
    }
    if (span.sql.find("SECOND_") != std::string::npos) {
      first_second_start = std::min(first_second_start, span.start);
    }
  }
  // Every first_ create ends no later than the earliest second_ statement starts, so layer 2 waits
  // for all of layer 1.
  EXPECT_LE(last_first_end, first_second_start);
}

TEST_F(Driver, ConnectionsComeBackWhenEveryModelFailsOrThrows) {
  const TarqManifest m = manifest_of({model("a"), model("b"), model("c"), model("d")});
  warehouse->fail_when_contains = {"PUBLIC.A ", "PUBLIC.B "};
  // Every model statement throws, even for the two models also set to fail, and each result
  // carries the thrown message.
  warehouse->throw_when_contains = "OR REPLACE";
  auto results = run(m, {"a", "b", "c", "d"}, 3);
  ASSERT_TRUE(results.has_value());
  for (const ModelRunResult& r : *results) {
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.message, "fake warehouse connection dropped");
  }
  // All three connections come back after models that threw.
  EXPECT_EQ(pool->available(), 3u);
}

TEST_F(Driver, WaitingForStatementsCostsNoProcessorTime) {
  std::vector<ModelInfo> models;
  std::vector<std::string> ordered;
  for (int i = 0; i < 8; ++i) {
    models.push_back(model("m" + std::to_string(i)));
    ordered.push_back("m" + std::to_string(i));
  }
  const TarqManifest m = manifest_of(std::move(models));
  // Statements hang until released; meanwhile the workers and the driver
  // must sleep. Two connections for eight models: six models wait on the
  // pool's side too.
  warehouse->held = true;
  // The value starts above the limit, so the check cannot pass unless the releaser measured.
  double cpu_while_waiting = 1;
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const double before = testing::process_cpu_seconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    cpu_while_waiting = testing::process_cpu_seconds() - before;
    // Release comes only after the measurement, so all of it falls while every statement and
    // waiting model is blocked.
    warehouse->release();
  });
  ASSERT_TRUE(run(m, ordered, 2).has_value());
  releaser.join();
  // Under 0.04 s of CPU in 0.4 s means the workers and the driver slept rather than polled.
  EXPECT_LT(cpu_while_waiting, 0.04);
}

TEST_F(Driver, SummaryListsFailuresOnlyWhenThereAreAny) {
  std::vector<ModelRunResult> results = {
      {"a", "CREATE VIEW DB.PUBLIC.a", {1, 500'000'000}, 0, false},
      {"b", "Failed to execute model: b\n  Caused by: Failed to create view", {}, 0, true},
  };
  // A duration of 2 s and 346000000 ns prints as "2.35s", rounded to two decimals.
  print_run_summary(results, {2, 346'000'000});
  EXPECT_EQ(out().take_captured(),
            "\n"
            "Run Summary\n"
            "  Total models: 2\n"
            "  Successful: 1\n"
            "  Errors: 1\n"
            "  Total time: 2.35s\n"
            "\n"
            "Failed models:\n"
            "  b - Failed to execute model: b\n"
            "  Caused by: Failed to create view\n");
  results.pop_back();
  // With no failures, neither the Errors line nor the failed list is printed; 4 ms prints as
  // "0.00s".
  print_run_summary(results, {0, 4'000'000});
  EXPECT_EQ(out().take_captured(),
            "\n"
            "Run Summary\n"
            "  Total models: 1\n"
            "  Successful: 1\n"
            "  Total time: 0.00s\n");
}

TEST_F(Driver, ColouredLinesUseTheRunColours) {
  set_color_enabled(true);
  print_run_summary({{"b", "boom", {}, 0, true}}, {});
  const std::string text = out().take_captured();
  // Colour is a process-wide switch, so it is turned off again before the checks, leaving later
  // transcripts plain.
  set_color_enabled(false);
  EXPECT_NE(text.find("\x1b[1;4;97mRun Summary\x1b[0m"), std::string::npos) << text;
  EXPECT_NE(text.find("\x1b[2mErrors:\x1b[0m \x1b[31m1\x1b[0m"), std::string::npos) << text;
  EXPECT_NE(text.find("\x1b[1;31mFailed models:\x1b[0m"), std::string::npos) << text;
}

}  // namespace
}  // namespace vorn
