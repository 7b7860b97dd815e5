/*
 * These tests run ParvaneAdapter against LoopbackWarehouse, a local fake of the service that also
 * exposes its SQL state for checks. They cover connecting, executing statements with and without
 * fetching rows, how cell text becomes typed JSON values, quoting in create_schema, backslash and
 * quote handling in get_relation, the context errors carry, polling a statement that is still
 * running, and the memory an unfetched result uses. The fixture builds adapters whose runtime
 * shares a virtual clock, so polling waits pass without real sleeping and can be counted.
 */
#include "adapters/parvane_adapter.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include <fmt/format.h>

#include "connector/runtime.hpp"
#include "support/allocation_peak.hpp"
#include "support/loopback_warehouse.hpp"

namespace vorn {
namespace {

using ::testing::HasSubstr;
using testing::LoopbackWarehouse;

class ParvaneAdapterTest : public ::testing::Test {
 protected:
  // A connected adapter; polling waits run on a virtual clock.
  std::unique_ptr<ParvaneAdapter> connected(WarehouseCredentials credentials) {
    // The runtime gets the fixture's virtual clock, and the endpoint points at the fake service.
    auto adapter = std::make_unique<ParvaneAdapter>(std::make_unique<connector::Runtime>(2, clock),
                                                    std::move(credentials), fake.endpoint());
    // EXPECT rather than ASSERT, because this helper returns a value. The adapter is returned even
    // if connect failed, and the caller's own checks then fail.
    Status status = adapter->connect();
    EXPECT_TRUE(status.has_value()) << (status ? "" : status.error().message());
    return adapter;
  }
  std::unique_ptr<ParvaneAdapter> connected() { return connected(fake.credentials()); }

  // The fake service is built with the fixture, so each test starts from an empty warehouse state.
  LoopbackWarehouse fake;
  std::shared_ptr<connector::VirtualClock> clock = std::make_shared<connector::VirtualClock>();
};

// database() and schema() return the credentials' values as given, in lower case. row_count and
// message are the same whether or not rows are fetched, and column names come back uppercased
// ("N").
TEST_F(ParvaneAdapterTest, ExecuteCountsRowsAndReturnsThemOnlyWhenFetched) {
  auto adapter = connected();
  ASSERT_TRUE(adapter->is_connected());
  EXPECT_EQ(adapter->database(), "shop_dev");
  EXPECT_EQ(adapter->schema(), "analytics");

  const std::string three_rows = "select 1 as n union all select 2 union all select 3";
  Result<QueryResult> unfetched = adapter->execute(three_rows, false);
  ASSERT_TRUE(unfetched.has_value()) << unfetched.error().message();
  EXPECT_FALSE(unfetched->rows.has_value());
  EXPECT_EQ(unfetched->row_count, 3u);
  EXPECT_EQ(unfetched->message, "SUCCESS 3");

  Result<QueryResult> fetched = adapter->execute(three_rows, true);
  ASSERT_TRUE(fetched.has_value());
  ASSERT_TRUE(fetched->rows.has_value());
  ASSERT_EQ(fetched->rows->size(), 3u);
  EXPECT_EQ((*fetched->rows)[2], (QueryRow{{"N", JsonValue(std::int64_t{3})}}));

  // No rows: absent, not an empty list.
  Result<QueryResult> none = adapter->execute("select 1 as n where 0", true);
  // The fake accepts "where 0" as a filter that is always false.
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->rows.has_value());
  EXPECT_EQ(none->row_count, 0u);
  EXPECT_EQ(none->message, "SUCCESS 0");
}

// Quoted literals such as '007' and '1e3' still become numbers, giving 7 and 1000.0, because the
// type comes from the cell's text rather than the column. 'true' stays a string, and null becomes
// JSON null.
TEST_F(ParvaneAdapterTest, CellsAreTypedByTheirTextAlone) {
  auto adapter = connected();
  Result<QueryResult> result = adapter->execute(
      "select 42 as i, -1.5 as f, 'plain' as s, null as missing, '007' as padded, "
      "'1e3' as exponent, 'true' as flag, 'nan' as not_a_number, 'inf' as infinite",
      true);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  ASSERT_TRUE(result->rows.has_value());
  ASSERT_EQ(result->rows->size(), 1u);
  // Non-finite values leave their column out; the others are converted.
  const QueryRow expected{
      {"I", JsonValue(std::int64_t{42})},
      {"F", JsonValue(-1.5)},
      {"S", JsonValue("plain")},
      {"MISSING", JsonValue(nullptr)},
      {"PADDED", JsonValue(std::int64_t{7})},
      {"EXPONENT", JsonValue(1000.0)},
      {"FLAG", JsonValue("true")},
  };
  EXPECT_EQ(result->rows->front(), expected);
}

// The database name is uppercased unquoted (SHOP_DEV), while My Schema keeps its case and space
// inside quotes. That is why the unquoted uppercase form is checked to be absent.
TEST_F(ParvaneAdapterTest, CreateSchemaQuotesItsNamesAndRelationsAreLookedUp) {
  auto adapter = connected();
  ASSERT_TRUE(adapter->create_schema("shop_dev", "My Schema").has_value());
  EXPECT_TRUE(fake.sql.schema_exists(R"(SHOP_DEV."My Schema")"));
  EXPECT_FALSE(fake.sql.schema_exists("SHOP_DEV.MY_SCHEMA"));
  // Again: IF NOT EXISTS.
  ASSERT_TRUE(adapter->create_schema("shop_dev", "My Schema").has_value());

  ASSERT_TRUE(adapter->create_schema("shop_dev", "analytics").has_value());
  ASSERT_TRUE(
      adapter->execute("create or replace table shop_dev.analytics.orders as select 1 as id", false)
          .has_value());
  // The table is created through plain execute, lowercase and unquoted, and the fake stores it
  // uppercased.
  EXPECT_EQ(fake.sql.object_kind("shop_dev.analytics.orders"), "table");

  Result<std::optional<Relation>> found = adapter->get_relation("shop_dev", "analytics", "orders");
  ASSERT_TRUE(found.has_value());
  ASSERT_TRUE(found->has_value());
  // The relation carries the names as they were asked for, not the stored uppercase forms.
  EXPECT_EQ((*found)->database, "shop_dev");
  EXPECT_EQ((*found)->schema, "analytics");
  EXPECT_EQ((*found)->identifier, "orders");
  EXPECT_EQ((*found)->relation_type, "table");

  // Not there, in a schema or database that does not exist, or a name with
  // a quote in it: no relation and no error.
  for (const auto& [database, schema, identifier] :
       {std::tuple{"shop_dev", "analytics", "customers"},
        std::tuple{"shop_dev", "nowhere", "orders"}, std::tuple{"no_db", "analytics", "orders"},
        std::tuple{"shop_dev", "analytics", "o'rders"}}) {
    Result<std::optional<Relation>> missing = adapter->get_relation(database, schema, identifier);
    ASSERT_TRUE(missing.has_value()) << identifier;
    EXPECT_FALSE(missing->has_value()) << database << "." << schema << "." << identifier;
  }
}

TEST_F(ParvaneAdapterTest, RelationLookupKeepsBackslashesAndQuotesInsideItsPattern) {
  // The warehouse reads a backslash in a literal as an escape: a name with
  // one must reach the pattern unchanged, and one before a quote must not
  // end the literal.
  auto adapter = connected();
  ASSERT_TRUE(adapter->create_schema("shop_dev", "analytics").has_value());
  // These quoted names keep their backslashes, and in IT\'S the backslash comes right before a
  // quote.
  for (const char* name : {R"("A\B")", R"("IT\'S")", R"("C\\")"}) {
    ASSERT_TRUE(adapter
                    ->execute(fmt::format("create or replace table shop_dev.analytics.{} as "
                                          "select 1 as id",
                                          name),
                              false)
                    .has_value())
        << name;
  }
  // Lookups in lower case find the uppercase tables, so names are matched as if uppercased.
  // Dropping the backslash (ab, it's) or halving a doubled one (c\) finds nothing, which shows
  // each backslash reaches the pattern unchanged.
  for (const auto& [identifier, found] :
       {std::pair{R"(a\b)", true}, std::pair{R"(it\'s)", true}, std::pair{R"(c\\)", true},
        std::pair{"ab", false}, std::pair{"it's", false}, std::pair{R"(c\)", false}}) {
    Result<std::optional<Relation>> relation =
        adapter->get_relation("shop_dev", "analytics", identifier);
    ASSERT_TRUE(relation.has_value()) << identifier;
    EXPECT_EQ(relation->has_value(), found) << identifier;
  }
}

TEST_F(ParvaneAdapterTest, FailuresCarryTheirContext) {
  // A schema that does not exist: create_schema adds no context of its own.
  auto adapter = connected();
  // An empty schema name leaves the statement ending in "SHOP_DEV.". The message is the failing
  // SQL itself, with no extra layer of context.
  Status schema = adapter->create_schema("shop_dev", "");
  ASSERT_FALSE(schema.has_value());
  EXPECT_EQ(schema.error().message(),
            "Failed to execute SQL: CREATE SCHEMA IF NOT EXISTS SHOP_DEV.");

  Result<QueryResult> failed = adapter->execute("select * from nowhere", false);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "Failed to execute SQL: select * from nowhere");
  ASSERT_FALSE(failed.error().causes().empty());
  // The service's own cause names the missing table.
  EXPECT_THAT(failed.error().causes().front(), HasSubstr("nowhere"));

  // A wrong password: no session, and every statement says so.
  WarehouseCredentials wrong = fake.credentials();
  // Only the password differs from the fake's valid credentials.
  wrong.password = "not-the-password";
  ParvaneAdapter refused(std::make_unique<connector::Runtime>(1), wrong, fake.endpoint());
  Status login = refused.connect();
  ASSERT_FALSE(login.has_value());
  EXPECT_EQ(login.error().message(), "Failed to connect to Parvane");
  ASSERT_FALSE(login.error().causes().empty());
  EXPECT_THAT(login.error().causes().back(),
              HasSubstr("Incorrect username or password was specified."));
  // The password must not appear in any cause, so a login failure cannot leak it.
  for (const std::string& cause : login.error().causes()) {
    EXPECT_THAT(cause, ::testing::Not(HasSubstr("not-the-password")));
  }
  EXPECT_FALSE(refused.is_connected());
  Result<QueryResult> closed = refused.execute("select 1", false);
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error(), Error("Parvane connection not open"));

  // An adapter that was never connected gives the same "not open" error from execute. get_relation
  // instead succeeds with no relation, so the -> on its result is valid.
  ParvaneAdapter never(std::make_unique<connector::Runtime>(1), fake.credentials(),
                       fake.endpoint());
  EXPECT_EQ(never.execute("select 1", true).error(), Error("Parvane connection not open"));
  EXPECT_FALSE(never.get_relation("shop_dev", "analytics", "orders")->has_value());
}

TEST_F(ParvaneAdapterTest, RunningStatementIsPolledUntilItFinishes) {
  // Thirty-two polls ten seconds apart: beyond any fixed deadline of the
  // connection, and still the statement's result.
  auto adapter = connected();
  // The fake answers "still running" 32 times before giving the result.
  fake.sql.script_pending(32);
  Result<QueryResult> slow = adapter->execute("select 5 as n", true);
  ASSERT_TRUE(slow.has_value()) << slow.error().message();
  ASSERT_TRUE(slow->rows.has_value());
  EXPECT_EQ(slow->rows->front(), (QueryRow{{"N", JsonValue(std::int64_t{5})}}));
  // Each pending answer costs at least one virtual sleep, so at least 32 sleeps are recorded.
  EXPECT_GE(clock->sleeps(), 32u);
}

TEST(ParvaneAdapterMemory, AStatementRunWithoutFetchingKeepsNoRows) {
  // A result of 60,000 one-letter rows, nearly all in chunks (served over
  // https, as chunks must be): 360 KB as the service sends it.
  testing::FakeWarehouse server{testing::TlsFiles{testing::test_data_path("server.pem"),
                                                  testing::test_data_path("server.key")}};
  // The first 100 rows come inline and the remaining 59,900 arrive in chunks of 6,000, that is ten
  // chunks. reuse_answers lets the repeated statement be served its stored answer again.
  testing::FakeSql sql{server, testing::FakeSqlOptions{
                                   .inline_rows = 100, .chunk_rows = 6000, .reuse_answers = true}};
  server.add_user({.name = LoopbackWarehouse::kUser, .password = LoopbackWarehouse::kPassword});
  // A statement's token is accepted only while the server holds it as a valid session.
  sql.set_token_check([&server](std::string_view token) { return server.session_valid(token); });
  const ParvaneEndpoint endpoint = testing::https_endpoint(server);
  WarehouseCredentials credentials = LoopbackWarehouse().credentials();
  // The login comes from the loopback defaults, but the account is this HTTPS server's own.
  credentials.account = server.account();
  ParvaneAdapter adapter(std::make_unique<connector::Runtime>(2), credentials, endpoint);
  ASSERT_TRUE(adapter.connect().has_value());

  constexpr std::size_t kRows = 60000;
  // Each row is ["x"], in the result text, six bytes, so 60,000 rows give 360,000 bytes.
  const std::size_t decoded = kRows * std::string_view(R"(["x"],)").size();
  const std::string statement = fmt::format(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
      "SELECT 'x' AS c FROM n",
      kRows);
  // The first run makes the answer; the measured ones are served it again.
  ASSERT_TRUE(adapter.execute(statement, false).has_value());

  // Measures the highest allocation above what was already live, so the warm-up's memory is not
  // counted.
  const auto peak_of = [&](bool fetch) {
    testing::reset_allocation_peak();
    const std::size_t before = testing::allocated_bytes();
    Result<QueryResult> result = adapter.execute(statement, fetch);
    const std::size_t peak = testing::allocation_peak() - before;
    EXPECT_TRUE(result.has_value());
    if (result) {
      EXPECT_EQ(result->row_count, kRows);
      EXPECT_EQ(result->rows.has_value(), fetch);
    }
    return peak;
  };
  const std::size_t unfetched = peak_of(false);
  const std::size_t fetched = peak_of(true);
  // Rows kept and keyed take many times their text; counted, a few chunks'
  // text at most.
  EXPECT_GT(fetched, 10 * decoded);
  EXPECT_LT(unfetched, 2 * decoded) << "fetched: " << fetched;
}

}  // namespace
}  // namespace vorn
