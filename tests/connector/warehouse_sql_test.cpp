// The client against the fake warehouse's SQLite executor, end to end.

#include <gtest/gtest.h>

#include "connector/warehouse_session.hpp"

namespace vorn::connector {
namespace {

using testing::FakeSql;
using testing::FakeSqlOptions;
using testing::FakeWarehouse;
using testing::kChunkRoute;
using testing::requests_to;
using Kind = ConnectorError::Kind;

// Each test gets a new TLS fake warehouse whose SQL executor sends up to 100 rows inline and the
// rest in chunks of 700. It also gets a virtual-clock runtime and a session that already holds the
// fake's token, so no login is made. Members are built in declaration order, and sql and session
// both read server, so server must stay first.
struct WarehouseSql : ::testing::Test {
  FakeWarehouse server{testing::tls_files()};
  FakeSql sql{server, FakeSqlOptions{.inline_rows = 100, .chunk_rows = 700}};
  testing::VirtualRuntime rt;
  ParvaneSession session = testing::fake_session(server);

  // A failed query records a test failure with the error text, but returns an empty vector so the
  // test can go on.
  std::vector<ParvaneRow> ok(std::string_view statement) {
    auto rows = rt.query(session, statement);
    EXPECT_TRUE(rows.has_value()) << statement << ": " << display_error(rows.error());
    return rows ? std::move(*rows) : std::vector<ParvaneRow>{};
  }
  // If the statement unexpectedly succeeds, the result is an empty string, which the callers' find
  // checks then fail on.
  std::string failure(std::string_view statement) {
    auto rows = rt.query(session, statement);
    EXPECT_FALSE(rows.has_value()) << statement;
    return rows ? std::string() : display_error(rows.error());
  }
};

TEST(FlattenNamesTest, JoinsThreePartNamesOnly) {
  // Only three-part names are joined into one quoted identifier. Unquoted parts are upper-cased,
  // quoted parts keep their case and doubled quotes, and two-part names and string literals stay
  // as written.
  EXPECT_EQ(
      testing::flatten_names("select a.b, x.y.z, \"Db\".s.\"t\"\"q\" from d.s.t where c = 'p.q.r'"),
      "select a.b, \"X.Y.Z\", \"Db.S.t\"\"q\" from \"D.S.T\" where c = 'p.q.r'");
  // A decimal number and a four-part name are both left alone.
  EXPECT_EQ(testing::flatten_names("select 1.5, a.b.c.d"), "select 1.5, a.b.c.d");
}

TEST_F(WarehouseSql, CreatesSchemasViewsAndTables) {
  auto created = ok("CREATE SCHEMA IF NOT EXISTS TARQ.\"raw\"");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].get_string("status"), "Schema raw successfully created.");
  EXPECT_TRUE(sql.schema_exists("TARQ.\"raw\""));
  // The quoted "raw" keeps its lower case, while unquoted RAW folds to upper case, so the two are
  // different schemas.
  EXPECT_FALSE(sql.schema_exists("TARQ.RAW"));
  // A second IF NOT EXISTS succeeds; without that clause the same schema is refused.
  ok("CREATE SCHEMA IF NOT EXISTS TARQ.\"raw\"");
  EXPECT_NE(failure("CREATE SCHEMA TARQ.\"raw\"").find("already exists"), std::string::npos);
  // Unquoted lower-case names fold to upper case, so this makes TARQ.MARTS.
  ok("create schema if not exists tarq.marts");

  ok("CREATE OR REPLACE TABLE TARQ.\"raw\".ORDERS AS\nSELECT 1 AS id, 9.5 AS amount UNION ALL "
     "SELECT 2, 20");
  EXPECT_EQ(sql.object_kind("TARQ.\"raw\".ORDERS"), "table");
  // Creating a table in a schema that does not exist fails.
  EXPECT_NE(failure("CREATE OR REPLACE TABLE TARQ.NOPE.T AS\nSELECT 1").find("does not exist"),
            std::string::npos);

  ok("CREATE OR REPLACE VIEW TARQ.MARTS.BIG_ORDERS AS\nselect id from tarq.\"raw\".orders where "
     "amount > 10");
  // The kind lookup folds unquoted names too, so a lower-case spelling finds the view.
  EXPECT_EQ(sql.object_kind("tarq.marts.big_orders"), "view");
  auto rows = ok("select * from TARQ.MARTS.BIG_ORDERS");
  ASSERT_EQ(rows.size(), 1u);
  // Column names come back upper-cased, as with unquoted identifiers.
  EXPECT_EQ(rows[0].get_i64("ID"), 2);

  // Replaced: the view becomes a table, then a view again.
  ok("CREATE OR REPLACE TABLE TARQ.MARTS.BIG_ORDERS AS\nselect id, amount from "
     "tarq.\"raw\".orders");
  EXPECT_EQ(sql.object_kind("TARQ.MARTS.BIG_ORDERS"), "table");
  rows = ok("select amount from TARQ.MARTS.BIG_ORDERS order by id");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].get_f64("AMOUNT"), 9.5);

  // A view over a missing table is refused and the old object stays.
  const std::string refused =
      failure("CREATE OR REPLACE VIEW TARQ.MARTS.BIG_ORDERS AS\nselect * from TARQ.RAW.MISSING");
  // The wording comes from the SQLite engine behind the fake.
  EXPECT_NE(refused.find("no such table"), std::string::npos) << refused;
  EXPECT_EQ(sql.object_kind("TARQ.MARTS.BIG_ORDERS"), "table");

  // The relation lookup the adapter makes.
  EXPECT_EQ(ok("SHOW TABLES LIKE 'ORDERS' IN TARQ.\"raw\"").size(), 1u);
  EXPECT_EQ(ok("SHOW TABLES LIKE 'BIG_ORDERS' IN TARQ.MARTS").size(), 1u);
  // LIKE matches within the named schema only, so ORDERS is not found in MARTS.
  EXPECT_EQ(ok("SHOW TABLES LIKE 'ORDERS' IN TARQ.MARTS").size(), 0u);
  EXPECT_NE(failure("SHOW TABLES LIKE 'X' IN TARQ.GONE").find("does not exist"), std::string::npos);

  // Warehouse codes in the message.
  EXPECT_EQ(failure("select * from TARQ.MARTS.NOTHING"),
            "communication error: SQL compilation error:\nno such table: TARQ.MARTS.NOTHING");
}

TEST_F(WarehouseSql, ARequestHoldsOneStatementAndLiteralsReadBackslashEscapes) {
  ok("CREATE SCHEMA TARQ.RAW");
  ok("CREATE OR REPLACE TABLE TARQ.RAW.KEEP AS\nSELECT 1 AS id");
  // A second statement fails the whole request, and nothing of it runs,
  // not even a first statement that would succeed.
  for (const std::string_view statement :
       {"select 1; drop table TARQ.RAW.KEEP",
        "CREATE OR REPLACE TABLE TARQ.RAW.NEW AS\nselect 1 as id; drop table TARQ.RAW.KEEP",
        "select 'a'; select 'b'", "select 1;\n;select 2"}) {
    const std::string refused = failure(statement);
    EXPECT_NE(refused.find("statements; it may hold only one"), std::string::npos)
        << statement << ": " << refused;
  }
  // The refused requests ran nothing, so KEEP survives and NEW was never made.
  EXPECT_EQ(sql.object_kind("TARQ.RAW.KEEP"), "table");
  EXPECT_FALSE(sql.object_kind("TARQ.RAW.NEW").has_value());

  // Semicolons in literals and comments, or a last one, still make one
  // statement; a backslash in a literal escapes what follows it, in a query
  // as in a view's body.
  const auto text_of = [&](std::string_view statement) {
    const std::vector<ParvaneRow> rows = ok(statement);
    // Any row count other than one, or a missing value, gives "?", so a failure shows up as a
    // plain value mismatch.
    return rows.size() == 1 ? rows[0].get_string("S").value_or("?") : std::string("?");
  };
  EXPECT_EQ(text_of("select 'a;b' as s;"), "a;b");
  EXPECT_EQ(text_of("select 'x' as \"S\" -- one; two\n"), "x");
  EXPECT_EQ(text_of("select /* ; */ 'it\\'s; \\\\' as s"), "it's; \\");
  // The escaped quote keeps the literal open, so the "drop" and the "--" are part of the view's
  // text and never run.
  ok("CREATE OR REPLACE VIEW TARQ.RAW.V AS\nselect 'it\\'; drop table TARQ.RAW.KEEP; --' as s");
  EXPECT_EQ(text_of("select s from TARQ.RAW.V"), "it'; drop table TARQ.RAW.KEEP; --");
  EXPECT_EQ(sql.object_kind("TARQ.RAW.KEEP"), "table");
}

TEST_F(WarehouseSql, ReturnsASelectOverManyGzipChunksInOrder) {
  ok("CREATE SCHEMA TARQ.RAW");
  // The recursive CTE numbers rows 1 to 5000. Every multiple of 7 gets a NULL score, and the rest
  // get i * 0.5.
  ok("CREATE OR REPLACE TABLE TARQ.RAW.EVENTS AS\nWITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
     "SELECT i + 1 FROM n WHERE i < 5000) SELECT i AS id, 'event ' || i AS name, "
     "CASE WHEN i % 7 = 0 THEN NULL ELSE i * 0.5 END AS score FROM n");
  // Clearing the log means the chunk count below covers only the select.
  server.clear_log();
  const std::vector<ParvaneRow> rows =
      ok("SELECT id, name, score FROM tarq.raw.events ORDER BY id DESC");
  ASSERT_EQ(rows.size(), 5000u);
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const std::int64_t id = 5000 - static_cast<std::int64_t>(k);
    ASSERT_EQ(rows[k].get_i64("id"), id) << k;
    ASSERT_EQ(rows[k].get_string("name"), "event " + std::to_string(id));
    if (id % 7 == 0) {
      // Reading a NULL as a double fails with a decode error rather than returning a value.
      ASSERT_EQ(display_error(rows[k].get_f64("score").error()), "decode error: value is null");
    } else {
      ASSERT_EQ(rows[k].get_f64("score"), static_cast<double>(id) * 0.5);
    }
  }
  // The lower-case names in the select still come back upper-cased.
  EXPECT_EQ(rows[0].column_names(), (std::vector<std::string_view>{"ID", "NAME", "SCORE"}));
  // 100 inline, then 4900 rows in chunks of 700.
  EXPECT_EQ(requests_to(server, "GET", kChunkRoute).size(), 7u);
}

}  // namespace
}  // namespace vorn::connector
