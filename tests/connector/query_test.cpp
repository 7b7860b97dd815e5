/*
 * Drives statement submission and result polling against a fake warehouse service on loopback,
 * with a virtual clock, so poll intervals and deadlines are counted instead of waited out. FakeSql
 * scripts how many still-running answers come before the result and which result URL they carry.
 * rt.submit returns the executor built from the final answer after any polling, and rt.query also
 * reads the rows. The tests cover the request's shape, which result URLs may receive the session
 * token, deadline arithmetic, expired sessions, and the errors made from malformed answers and
 * from answers holding secrets or bad fields.
 */
#include "connector/query.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "connector/warehouse_session.hpp"

namespace vorn::connector {
namespace {

using namespace std::chrono_literals;
using testing::FakeSql;
using testing::FakeWarehouse;
using testing::Fault;
using testing::kPollRoute;
using testing::kQueryRoute;
using testing::Reply;
using testing::requests_to;
using Kind = ConnectorError::Kind;

// Each test gets a fresh server, scripting layer and clock. sql is initialised from server, so
// server must stay declared first.
struct QueryFixture : ::testing::Test {
  FakeWarehouse server;
  FakeSql sql{server};
  testing::VirtualRuntime rt;

  // Counts GET requests to the poll route in the server's whole log. Tests clear the log first
  // when they need a count per case.
  std::size_t polls() const { return requests_to(server, "GET", kPollRoute).size(); }
};

TEST_F(QueryFixture, SendsTheStatementWithItsHeadersAndAFreshRequestId) {
  const ParvaneSession session = testing::fake_session(server);
  // The statement holds a double quote, a backslash, a non-ASCII letter and a newline, so the
  // expected body checks how each one is written in JSON.
  const std::string statement = "select '\"quoted\" \\ back', 'é'\nfrom dual";
  // The first submission supplies a request id to compare with, and the second must use a
  // different one.
  ASSERT_TRUE(rt.submit(session, "select 1").has_value());
  ConnectorResult<QueryExecutor> second = rt.submit(session, statement);
  // "from dual" fails on SQLite; the request is what counts here.
  ASSERT_FALSE(second.has_value());

  const auto sent = requests_to(server, "POST", kQueryRoute);
  ASSERT_EQ(sent.size(), 2u);
  // The requestId must be a lower-case version-4 UUID: the third group starts with 4, and the
  // fourth starts with 8, 9, a or b.
  const std::regex target(
      "/queries/v1/"
      "query-request\\?requestId=[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
      "[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_match(sent[0].target, target)) << sent[0].target;
  EXPECT_TRUE(std::regex_match(sent[1].target, target)) << sent[1].target;
  EXPECT_NE(sent[0].target, sent[1].target);
  EXPECT_EQ(sent[1].header("Accept"), "application/parvane");
  EXPECT_EQ(sent[1].header("Authorization"), "Parvane Token=\"fake-session-token\"");
  EXPECT_EQ(sent[1].header("Content-Type"), "application/json");
  // Quotes and the backslash gain an escaping backslash, the newline becomes \n, and é stays as
  // raw UTF-8.
  EXPECT_EQ(sent[1].body, "{\"sqlText\":\"select '\\\"quoted\\\" \\\\ back', 'é'\\nfrom dual\"}");
}

// Where the first answer's getResultUrl leads, and what the session token
// may be sent to.
TEST_F(QueryFixture, PollsRelativeAndSameOriginResultUrlsOnly) {
  struct Case {
    std::string result_url;
    bool polled;
  };
  const std::string path = std::string(kPollRoute) + "?queryId={id}";
  const std::vector<Case> cases = {
      {path, true},              // absolute path
      {path.substr(1), true},    // bare path
      {server.url(path), true},  // this host, scheme and port
      {"http://127.0.0.2:" + std::to_string(server.port()) + path, false},   // another host
      {"http://127.0.0.1:1" + path, false},                                  // another port
      {"https://127.0.0.1:" + std::to_string(server.port()) + path, false},  // another scheme
      {"//127.0.0.1:" + std::to_string(server.port()) + path, true},  // this host, scheme-relative
  };
  const ParvaneSession session = testing::fake_session(server);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result_url);
    server.clear_log();
    sql.set_result_url(c.result_url);
    // One still-running answer comes before the result, so a polled case makes exactly two polls.
    sql.script_pending(1);
    // The clock's sleep count is taken before each case, so only the difference is checked.
    const std::size_t sleeps = rt.clock->sleeps();
    auto rows = rt.query(session, "select 7 as n");
    if (c.polled) {
      ASSERT_TRUE(rows.has_value()) << display_error(rows.error());
      ASSERT_EQ(rows->size(), 1u);
      EXPECT_EQ((*rows)[0].get_i64("n"), 7);
      EXPECT_EQ(polls(), 2u);  // one still running, then the result
      // One sleep per poll, two in all.
      EXPECT_EQ(rt.clock->sleeps() - sleeps, 2u);
      for (const auto& poll : requests_to(server, "GET", kPollRoute)) {
        EXPECT_EQ(poll.header("Accept"), "application/parvane");
        EXPECT_EQ(poll.header("Authorization"), "Parvane Token=\"fake-session-token\"");
        // A poll is a bodiless GET that carries the same Accept and Authorization headers as the
        // query, and no Content-Type.
        EXPECT_FALSE(poll.header("Content-Type").has_value());
        EXPECT_EQ(poll.body, "");
      }
    } else {
      ASSERT_FALSE(rows.has_value());
      // A refused result URL fails with Kind::Url before any poll is sent, so the token never
      // leaves.
      EXPECT_EQ(rows.error().kind(), Kind::Url);
      EXPECT_EQ(polls(), 0u);
    }
  }
}

// However the result URL is written, another origin gets no poll and so
// never the session token.
TEST_F(QueryFixture, NoFormOfResultUrlTakesTheTokenToAnotherOrigin) {
  // A second fake service stands as the other origin, and any request reaching it would carry the
  // token there.
  FakeWarehouse other;
  const std::string there = "127.0.0.1:" + std::to_string(other.port());
  const std::string path = std::string(kPollRoute) + "?queryId={id}";
  // Spellings that URL readers treat differently: plain, scheme-relative, with user-info, with
  // three slashes, a scheme with no slashes, a backslash, an empty port, an upper-case scheme, and
  // an IPv4-mapped IPv6 form of the same loopback address.
  const std::string forms[] = {
      "http://" + there + path,      "//" + there + path,
      "//user:pass@" + there + path, "///" + there + path,
      "http:" + there + path,        "http:///" + there + path,
      "/\\" + there + path,          "//" + there + ":" + path,
      "HTTP://" + there + path,      "//[::ffff:127.0.0.1]:" + std::to_string(other.port()) + path,
  };
  const ParvaneSession session = testing::fake_session(server);
  for (const std::string& form : forms) {
    SCOPED_TRACE(form);
    server.clear_log();
    sql.set_result_url(form);
    sql.script_pending(1);
    auto rows = rt.query(session, "select 7 as n");
    // The one fixed rule is that the other service logs nothing.
    EXPECT_TRUE(other.requests().empty());
    // Refused (`Url`), or polled on the service itself, where a path that
    // only looks like a host finds no route.
    if (!rows && rows.error().kind() == Kind::Url) {
      // A refusal message must not repeat the user-info credentials of the URL.
      EXPECT_EQ(display_error(rows.error()).find("pass@"), std::string::npos);
    } else {
      // Otherwise the poll went to the service itself, so its log must show at least one GET.
      const auto sent = server.requests();
      EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [](const testing::LoggedRequest& r) {
        return r.method == "GET";
      })) << (rows ? "" : display_error(rows.error()));
    }
  }
}

TEST_F(QueryFixture, PollsWhatTheDeadlineAllowsThenTimesOut) {
  struct Case {
    std::optional<std::chrono::milliseconds> timeout;
    std::size_t polls;
  };
  // The table implies a 10-second RESULT_POLL_INTERVAL, with polls = ceil(timeout / interval): 25
  // s gives 3 and 31 s gives 4. Each poll is preceded by a wait, so the last wait may pass the
  // deadline. 0 s polls not at all, and the 300-second default gives 30.
  const std::vector<Case> cases = {
      {30s, 3}, {25s, 3}, {31s, 4}, {0s, 0}, {std::nullopt, 30},  // no timeout: 300 seconds
  };
  // 1000 pending answers outlast every deadline in the table, so each case ends in TimedOut.
  sql.script_pending(1000, "333334");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timeout ? c.timeout->count() : -1);
    server.clear_log();
    const ParvaneSession session = testing::fake_session(server, "fake-session-token", c.timeout);
    const auto start = rt.clock->now();
    auto result = rt.submit(session, "select 1");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), Kind::TimedOut);
    EXPECT_EQ(polls(), c.polls);
    // Virtual time grows by one interval per poll, with no wait after the last poll.
    EXPECT_EQ(rt.clock->now() - start, c.polls * RESULT_POLL_INTERVAL);
  }
}

TEST_F(QueryFixture, ReportsAnExpiredSessionWithoutLoggingInAgain) {
  const ParvaneSession session = testing::fake_session(server);
  // Expires while the statement runs.
  sql.script_pending(2);
  // The first two token checks pass: the query request and the first poll. The third check, at the
  // second poll, fails, so the session expires while the statement runs, after two polls.
  std::atomic<int> checks{0};
  sql.set_token_check(
      [&](std::string_view token) { return token == "fake-session-token" && ++checks <= 2; });
  auto result = rt.submit(session, "select 1");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), Kind::SessionExpired);
  EXPECT_EQ(polls(), 2u);
  // Expired from the start.
  auto again = rt.submit(session, "select 1");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind(), Kind::SessionExpired);
  // Expiry is reported to the caller, never answered with a new login request.
  for (const auto& r : server.requests()) EXPECT_NE(r.path, "/session/v1/login-request");
}

TEST_F(QueryFixture, FailsOnServerErrorsAndMalformedAnswers) {
  const ParvaneSession session = testing::fake_session(server);
  server.fault(std::string(kQueryRoute), Fault::with_status(500, "warehouse is down"), 1);
  auto down = rt.submit(session, "select 1");
  ASSERT_FALSE(down.has_value());
  // The service's body text becomes the message of the communication error.
  EXPECT_EQ(display_error(down.error()), "communication error: warehouse is down");

  server.fault(std::string(kQueryRoute), Fault::malformed_body("not json"), 1);
  auto garbled = rt.submit(session, "select 1");
  ASSERT_FALSE(garbled.has_value());
  ASSERT_EQ(garbled.error().kind(), Kind::Json);
  // The Json error keeps the unparsed text for inspection.
  EXPECT_EQ(garbled.error().json_failure()->text, "not json");

  // A poll that fails ends the statement.
  sql.script_pending(3);
  server.fault(std::string(kPollRoute), Fault::with_status(503, "busy"), 1);
  auto poll_down = rt.submit(session, "select 1");
  ASSERT_FALSE(poll_down.has_value());
  EXPECT_EQ(display_error(poll_down.error()), "communication error: busy");
  EXPECT_EQ(polls(), 1u);
}

// Canned answers to the query request.
TEST(QueryAnswerTest, ChecksTheFinalAnswer) {
  struct Case {
    std::string body;
    Kind kind;
    std::string message;
  };
  // payload is a valid one-column data section. Cases add one field to it, or leave it out, to
  // reach one check at a time.
  const std::string payload =
      R"("queryId":"q","rowtype":[{"name":"a","database":"","schema":"","table":"","type":"text","nullable":true}],"rowset":[["x"]])";
  // success false gives a Communication error carrying the service message, empty when there is
  // none. A session-expiry code wins even with success true. A missing data field is a Json error
  // whose wording depends on the code. An async answer without a result URL fails before polling.
  // Both arrow and JSON formats are refused by name. rowtype and rowset are both required.
  // chunkHeaders names and values must be valid HTTP header text.
  const std::vector<Case> cases = {
      {R"({"success":false,"code":"002003","message":"no such table"})", Kind::Communication,
       "communication error: no such table"},
      {R"({"success":false})", Kind::Communication, "communication error: "},
      {R"({"success":true,"code":"390112"})", Kind::SessionExpired, "session expired"},
      {R"({"success":true})", Kind::Json,
       "json parse error: missing data field in query response "},
      {R"({"success":false,"code":"333333"})", Kind::Json,
       "json parse error: missing data field in async query response "},
      {R"({"success":true,"code":"333334","data":{"queryId":"q"}})", Kind::NoPollingUrlAsyncQuery,
       "async response doesn't contain a URL to poll for results"},
      {R"({"success":true,"data":{)" + payload + R"(,"queryResultFormat":"arrow"}})",
       Kind::UnsupportedFormat, "unsupported format: arrow"},
      {R"({"success":true,"data":{)" + payload + R"(,"queryResultFormat":"JSON"}})",
       Kind::UnsupportedFormat, "unsupported format: JSON"},
      {R"({"success":true,"data":{"queryId":"q","rowset":[]}})", Kind::UnsupportedFormat,
       "unsupported format: the response doesn't contain 'rowtype'"},
      {R"({"success":true,"data":{"queryId":"q","rowtype":[]}})", Kind::UnsupportedFormat,
       "unsupported format: the response doesn't contain 'rowset'"},
      {R"({"success":true,"data":{)" + payload + R"(,"chunkHeaders":{"bad name":"v"}}})",
       Kind::Http, "http error: invalid HTTP header name"},
      {R"({"success":true,"data":{)" + payload + R"(,"chunkHeaders":{"x-key":"a\r\nb"}}})",
       Kind::Http, "http error: failed to parse header value"},
  };
  FakeWarehouse server;
  testing::VirtualRuntime rt;
  const ParvaneSession session = testing::fake_session(server);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // route replaces the handler for every case. c is captured by reference and lives until submit
    // returns.
    server.route("POST", std::string(kQueryRoute), [&](const testing::LoggedRequest&) {
      Reply reply;
      reply.body = c.body;
      return reply;
    });
    auto result = rt.submit(session, "select 1");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), c.kind);
    EXPECT_EQ(display_error(result.error()), c.message);
  }
}

// Answers that fail the statement while holding the session token, the
// chunks' key and signed chunk URLs: the messages show none of them.
TEST(QueryAnswerTest, FailuresQuoteNoSecretOfTheAnswer) {
  // A chunk entry whose URL carries a signature parameter in its query.
  const std::string chunk =
      R"({"url":"https:\/\/store.test\/c?X-Amz-Signature=planted-1","rowCount":1,)"
      R"("uncompressedSize":2,"compressedSize":3})";
  // Fields that hold secrets sit ahead of the field that fails, so the reader has already passed
  // them when it reports.
  const std::string secrets =
      R"("qrmk":"planted-2","chunkHeaders":{"x-fake-chunk-auth":"planted-3"},)"
      R"("sessionToken":"planted-4","masterToken":"planted-5","passcode":"planted-6",)"
      R"("getResultUrl":"https://store.test/r?sig=planted-7")";
  // The padding pushes secrets to or past the limit of what a message quotes, so a cut-off quote
  // must still mask what is left.
  const std::string padding(2000, ' ');
  struct Case {
    int status;
    std::string body;
    Kind kind;
  };
  const std::vector<Case> cases = {
      // "rowCount" is no integer: the reader fails after the secrets.
      {200,
       R"({"success":true,"data":{"queryId":"q",)" + secrets + R"(,"chunks":[)" +
           std::string(chunk).replace(chunk.find("1,"), 1, "\"many\"") + "]}}",
       Kind::Json},
      {500, R"({"data":{)" + secrets + R"(,"token":"planted-8"}})", Kind::Communication},
      {200, R"({"success":false,"message":"see https://store.test/c?sig=planted-9"})",
       Kind::Communication},
      // Past the limit, what is left of the secrets stays masked.
      {503, R"({"data":{"token":"planted-10)" + padding + R"("}})", Kind::Communication},
      {200, R"({"success":true,"data":{"queryId":"q",)" + padding + secrets + "]}}", Kind::Json},
  };
  FakeWarehouse server;
  testing::VirtualRuntime rt;
  const ParvaneSession session = testing::fake_session(server);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    server.route("POST", std::string(kQueryRoute), [&](const testing::LoggedRequest&) {
      Reply reply;
      reply.status = c.status;
      reply.body = c.body;
      return reply;
    });
    auto result = rt.submit(session, "select 1");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), c.kind);
    for (const std::string& text :
         {display_error(result.error()), debug_format_error(result.error())}) {
      EXPECT_EQ(text.find("planted"), std::string::npos) << text;
      // Bodies exceed 2000 bytes, yet every text stays under 2400, so quoted bodies are cut.
      EXPECT_LT(text.size(), 2400u);
    }
  }
}

TEST(QueryAnswerTest, BuildsTheExecutorFromThePayload) {
  FakeWarehouse server;
  testing::VirtualRuntime rt;
  const ParvaneSession session = testing::fake_session(server);
  std::string body =
      R"({"success":true,"data":{"queryId":"q","rowtype":[{"name":"a","database":"","schema":"","table":"","type":"text","nullable":true},{"name":"B","database":"","schema":"","table":"","type":"fixed","nullable":false,"scale":0}],"rowset":[["x","1"],[null,"2"]]}})";
  server.route("POST", std::string(kQueryRoute), [&](const testing::LoggedRequest&) {
    Reply reply;
    reply.body = body;
    return reply;
  });
  auto plain = rt.submit(session, "select 1");
  ASSERT_TRUE(plain.has_value()) << display_error(plain.error());
  // Without qrmk, chunkHeaders or chunks, the executor holds empty values for them.
  EXPECT_EQ(plain->qrmk, "");
  EXPECT_TRUE(plain->chunk_headers.empty());
  EXPECT_TRUE(plain->pending_chunks.take().empty());
  EXPECT_EQ(plain->initial_rows.take().size(), 2u);
  ASSERT_EQ(plain->column_types->size(), 2u);
  EXPECT_EQ((*plain->column_types)[1].column_type, "fixed");
  // The column "a" is found under "A", so the index is keyed by upper-cased names.
  EXPECT_EQ(plain->column_indices->at("A"), 0u);

  // Inserts before the final "}}", so the new fields land inside data, after rowset.
  body.replace(
      body.size() - 2, 0,
      R"(,"qrmk":"key","chunkHeaders":{"X-Custom":"v\tw"},"chunks":[{"url":"u","rowCount":1,"uncompressedSize":2,"compressedSize":3}])");
  auto chunked = rt.submit(session, "select 1");
  ASSERT_TRUE(chunked.has_value()) << display_error(chunked.error());
  EXPECT_EQ(chunked->qrmk, "key");
  // The header name is lower-cased, and a tab inside a value is accepted, unlike the CR LF refused
  // in the answer table.
  EXPECT_EQ(chunked->chunk_headers, (HttpHeaders{{"x-custom", "v\tw"}}));
  EXPECT_EQ(chunked->pending_chunks.take().size(), 1u);
}

TEST(QueryUrlTest, RefusesABaseUrlThatCannotTakeAPort) {
  FakeWarehouse server;
  testing::VirtualRuntime rt;
  ParvaneSession session = testing::fake_session(server);
  // A file URL cannot carry a port, so building the query URL fails before any request is sent.
  session.protocol = "file";
  auto result = rt.submit(session, "select 1");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(display_error(result.error()), "url error: invalid base url port");
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace vorn::connector
