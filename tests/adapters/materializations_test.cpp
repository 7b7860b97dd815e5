/*
 * These tests cover materialization_for, which turns a configured kind into a materialization
 * object, and that object's materialize method. materialize is run against a RecordingAdapter that
 * stores each SQL statement instead of running it. The tests check the CREATE OR REPLACE text with
 * its identifier quoting and defaults, the fields of the returned result, how kinds are matched
 * and rejected, and how a failed statement is wrapped. The last test checks ElapsedTime::between
 * on a steady clock.
 */
#include "adapters/materializations.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn {
namespace {

// A connection that records what it is asked to run.
class RecordingAdapter : public WarehouseAdapter {
 public:
  // These are the connection's defaults; materialize uses them when the model leaves database or
  // schema empty.
  RecordingAdapter(std::string database, std::string schema)
      : database_(std::move(database)), schema_(std::move(schema)) {}

  // The statement and fetch flag are recorded before a failure is returned, so a failed call can
  // still be counted. On success the result carries row_count and the matching "SUCCESS n"
  // message.
  Result<QueryResult> execute(std::string_view sql, bool fetch) override {
    statements.emplace_back(sql);
    fetches.push_back(fetch);
    if (failure) return fail(*failure);
    QueryResult r;
    r.row_count = row_count;
    r.message = fmt::format("SUCCESS {}", row_count);
    return r;
  }
  // Reports no relation and creates schemas without doing anything, so materialize issues only the
  // one statement each test inspects.
  Result<std::optional<Relation>> get_relation(std::string_view, std::string_view,
                                               std::string_view) override {
    return std::nullopt;
  }
  Status create_schema(std::string_view, std::string_view) override { return {}; }
  bool is_connected() const override { return true; }
  const std::string& database() const override { return database_; }
  const std::string& schema() const override { return schema_; }

  // Public so tests can read what was run and set failure or row_count beforehand.
  std::vector<std::string> statements;
  std::vector<bool> fetches;
  std::optional<Error> failure;
  std::uint64_t row_count = 1;

 private:
  std::string database_;
  std::string schema_;
};

// An empty database, schema or alias means unset.
ModelInfo model(std::string name, std::string database, std::string schema, std::string alias) {
  ModelInfo m;
  m.name = std::move(name);
  m.database = std::move(database);
  m.schema = std::move(schema);
  m.alias = std::move(alias);
  return m;
}

// Trace of the rows: the alias orders_v2 replaces the model name. Names such as orders_v2, fct and
// db are written uppercased and unquoted, while my-model, Sales Mart and a"b are quoted, keep
// their case, and have an inner quote doubled. Kinds match regardless of case, and Incremental
// creates a table. The result keeps names as configured (Analytics, not ANALYTICS), and the SQL
// follows "AS\n" byte for byte, including a trailing semicolon.
TEST(Materializations, StatementTextsAndResults) {
  const struct {
    const char* configured;
    ModelInfo model;
    const char* sql;
    const char* statement;
    const char* database;
    const char* schema;
    const char* name;
    const char* kind;
  } cases[] = {
      {"view", model("orders", "", "marts", "orders_v2"), "select 1",
       "CREATE OR REPLACE VIEW TARQ.MARTS.ORDERS_V2 AS\nselect 1", "TARQ", "marts", "orders_v2",
       "view"},
      {"View", model("my-model", "", "", ""), "select 1",
       "CREATE OR REPLACE VIEW TARQ.PUBLIC.\"my-model\" AS\nselect 1", "TARQ", "PUBLIC", "my-model",
       "view"},
      {"table", model("fct", "Analytics", "Sales Mart", ""), "  select 1;\n",
       "CREATE OR REPLACE TABLE ANALYTICS.\"Sales Mart\".FCT AS\n  select 1;\n", "Analytics",
       "Sales Mart", "fct", "table"},
      {"TABLE", model("t", "db", "s", "a\"b"), "select 2",
       "CREATE OR REPLACE TABLE DB.S.\"a\"\"b\" AS\nselect 2", "db", "s", "a\"b", "table"},
      {"Incremental", model("events", "", "", ""), "select * from e;",
       "CREATE OR REPLACE TABLE TARQ.PUBLIC.EVENTS AS\nselect * from e;", "TARQ", "PUBLIC",
       "events", "table"},
  };
  for (const auto& c : cases) {
    RecordingAdapter conn("TARQ", "PUBLIC");
    conn.row_count = 3;
    auto materialization = materialization_for(c.configured);
    ASSERT_TRUE(materialization.has_value()) << c.configured;
    auto r = (*materialization)->materialize(conn, c.model, c.sql);
    ASSERT_TRUE(r.has_value()) << c.configured << ": " << r.error().message();
    // Exactly one statement, run without fetching rows.
    ASSERT_EQ(conn.statements.size(), 1u);
    EXPECT_EQ(conn.statements[0], c.statement);
    EXPECT_FALSE(conn.fetches[0]);
    EXPECT_EQ(r->database, c.database);
    EXPECT_EQ(r->schema, c.schema);
    EXPECT_EQ(r->name, c.name);
    EXPECT_EQ(r->materialization, c.kind);
    EXPECT_EQ(r->rows, 3u);
    // The recorder answers at once, so anything a second or over would mean the duration is
    // measured wrongly.
    EXPECT_LT(r->duration.nanoseconds, 1'000'000'000u);
  }
}

// Only whole kinds match, regardless of case. A plural, a leading space, an empty text and other
// kinds are rejected, and the error repeats the text exactly as configured.
TEST(Materializations, UnsupportedTextsNameTheTextAsConfigured) {
  for (const char* configured : {"ephemeral", "Seed", "", "views", " view", "snapshot"}) {
    auto r = materialization_for(configured);
    ASSERT_FALSE(r.has_value()) << configured;
    EXPECT_EQ(r.error(), Error(fmt::format("Unsupported materialization type: {}", configured)));
  }
}

// The adapter's error becomes a cause list under the kind's context: its message first, then its
// own causes. Incremental uses the table context. Only one statement is attempted, with no retry.
TEST(Materializations, AFailedStatementIsTheCauseUnderTheKindsContext) {
  for (const auto& [configured, context] :
       {std::pair{"view", "Failed to create view"}, std::pair{"table", "Failed to create table"},
        std::pair{"incremental", "Failed to create table"}}) {
    RecordingAdapter conn("TARQ", "PUBLIC");
    conn.failure = Error("Failed to execute SQL: CREATE ...", {"SQL compilation error"});
    auto r = (*materialization_for(configured))->materialize(conn, model("m", "", "", ""), "x");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(),
              Error(context, {"Failed to execute SQL: CREATE ...", "SQL compilation error"}));
    EXPECT_EQ(conn.statements.size(), 1u);
  }
}

// 2,500,000,001 ns splits into 2 s and 500,000,001 ns. An end before the start is clamped to zero
// rather than wrapping around.
TEST(ElapsedTime, SplitsSecondsAndNeverGoesNegative) {
  const auto t0 = std::chrono::steady_clock::time_point(std::chrono::seconds(100));
  EXPECT_EQ(ElapsedTime::between(t0, t0 + std::chrono::nanoseconds(2'500'000'001)),
            (ElapsedTime{2, 500'000'001}));
  EXPECT_EQ(ElapsedTime::between(t0, t0 - std::chrono::seconds(1)), ElapsedTime{});
}

}  // namespace
}  // namespace vorn
