/*
 * Tests how the connector downloads, decodes and bounds result chunks. ChunkFixture pairs a fake
 * warehouse with a FakeSql that splits each result into inline rows and chunks, plus a virtual
 * runtime and a session; seed fills table T, and ids and one_to compare row order. ChunkBodyTest
 * drives decode_chunk_body and count_chunk_body on raw bodies and expects both to give the same
 * outcome. ChunkStorage sets up storage hosts apart from the service and builds chunk descriptors
 * or QueryExecutors by hand, so download_chunk and the fetch paths run without a statement. Memory
 * held while fetching is read from the allocation peak, taken relative to the bytes allocated
 * before the fetch.
 */
#include "connector/chunk.hpp"

#include <gtest/gtest.h>

#include "connector/warehouse_session.hpp"
#include "support/allocation_peak.hpp"

namespace vorn::connector {
namespace {

using namespace std::chrono_literals;
using testing::FakeSql;
using testing::FakeSqlOptions;
using testing::FakeWarehouse;
using testing::gzip_text;
using testing::kChunkRoute;
using testing::requests_to;
using Kind = ConnectorError::Kind;

// `count` rows 1..count of (id, label) in a table T.
void seed(FakeSql& sql, int count) {
  // FakeSql writes its message here, so a failed statement shows why in the assertion.
  std::string error;
  ASSERT_TRUE(sql.run("CREATE SCHEMA DB.S", &error)) << error;
  // The recursive CTE yields ids 1..count; count 11 gives ids 1 to 11 with labels "row 1" to "row
  // 11".
  ASSERT_TRUE(
      sql.run("CREATE TABLE DB.S.T AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
              "SELECT i + 1 FROM n WHERE i < " +
                  std::to_string(count) + ") SELECT i AS id, 'row ' || i AS label FROM n",
              &error))
      << error;
}

std::vector<std::int64_t> ids(const std::vector<ParvaneRow>& rows) {
  std::vector<std::int64_t> out;
  // A missing or non-integer id becomes -1, so it shows up as a mismatch against one_to instead of
  // stopping the test.
  for (const ParvaneRow& row : rows) out.push_back(row.get_i64("id").value_or(-1));
  return out;
}

// one_to(3) is {1, 2, 3}; one_to(0) is empty.
std::vector<std::int64_t> one_to(std::int64_t n) {
  std::vector<std::int64_t> out;
  for (std::int64_t i = 1; i <= n; ++i) out.push_back(i);
  return out;
}

// Members initialise in declaration order, so sql and session can use server. With 2 inline rows
// and 3 rows per chunk, 11 rows split into 2 inline rows and 3 chunks.
struct ChunkFixture : ::testing::Test {
  FakeWarehouse server{testing::tls_files()};
  FakeSql sql{server, FakeSqlOptions{.inline_rows = 2, .chunk_rows = 3}};
  testing::VirtualRuntime rt;
  ParvaneSession session = testing::fake_session(server);
};

TEST_F(ChunkFixture, ReturnsInlineRowsThenEveryChunkInTheServicesOrder) {
  seed(sql, 11);
  auto rows = rt.query(session, "SELECT id, label FROM db.s.t ORDER BY id");
  ASSERT_TRUE(rows.has_value()) << display_error(rows.error());
  EXPECT_EQ(ids(*rows), one_to(11));
  // The test reads "id" in one place and "LABEL" in another, so it expects column lookup to accept
  // either case.
  EXPECT_EQ((*rows)[10].get_string("LABEL"), "row 11");

  const auto fetched = requests_to(server, "GET", kChunkRoute);
  // 11 rows less 2 inline leave 9, which is 3 chunks of 3.
  ASSERT_EQ(fetched.size(), 3u);  // 3 + 3 + 3 after the 2 inline rows
  for (const auto& r : fetched) {
    // Without chunk headers the key goes as the SSE customer-key pair with algorithm AES256, and
    // no Authorization header reaches storage.
    EXPECT_EQ(r.header("x-amz-server-side-encryption-customer-algorithm"), "AES256");
    EXPECT_EQ(r.header("x-amz-server-side-encryption-customer-key"), "fake-qrmk");
    EXPECT_FALSE(r.header("Authorization").has_value());
  }

  // Given chunk headers, those are sent instead of the key.
  sql.options().chunk_headers = true;
  // Clearing the log keeps the second query's chunk requests apart from the first's.
  server.clear_log();
  rows = rt.query(session, "SELECT id FROM db.s.t ORDER BY id DESC");
  ASSERT_TRUE(rows.has_value()) << display_error(rows.error());
  // Descending order comes back as served: 11 first and 1 last, so the client keeps the service's
  // chunk order and does not re-sort.
  EXPECT_EQ(rows->front().get_i64("ID"), 11);
  EXPECT_EQ(rows->back().get_i64("ID"), 1);
  for (const auto& r : requests_to(server, "GET", kChunkRoute)) {
    EXPECT_EQ(r.header("x-fake-chunk-auth"), "fake-qrmk");
    EXPECT_FALSE(r.header("x-amz-server-side-encryption-customer-key").has_value());
  }
}

TEST_F(ChunkFixture, KeepsManyChunksInFlightUpToTheLimit) {
  // No inline rows and one row per chunk: 24 rows make 24 chunks, more than the transfer limit.
  sql.options().inline_rows = 0;
  sql.options().chunk_rows = 1;
  seed(sql, 24);
  // The first 16 are all still being served when the last of them is
  // sent; the wait after them lets a client without a limit send more.
  sql.hold_chunks_until_in_flight(kMaxChunkTransfers);
  sql.set_chunk_delay(100ms);
  auto rows = rt.query(session, "SELECT id FROM db.s.t ORDER BY id");
  ASSERT_TRUE(rows.has_value()) << display_error(rows.error());
  EXPECT_EQ(ids(*rows), one_to(24));
  // Equality proves both halves: the limit was reached, so chunks overlap, and it was never
  // exceeded.
  EXPECT_EQ(sql.max_chunks_in_flight(), kMaxChunkTransfers);

  // A limit of its own, on a runtime of one worker.
  FakeWarehouse other{testing::tls_files()};
  FakeSql narrow{other, FakeSqlOptions{.inline_rows = 0, .chunk_rows = 1}};
  seed(narrow, 12);
  narrow.hold_chunks_until_in_flight(3);
  narrow.set_chunk_delay(20ms);
  // With one worker, reaching 3 transfers in flight shows they overlap without needing more
  // threads.
  Runtime single(1);
  const ParvaneSession there = testing::fake_session(other);
  auto fetched = single.block_on([&]() -> ConnectorResult<std::vector<ParvaneRow>> {
    ConnectorResult<QueryExecutor> executor =
        submit_query(single, there, "SELECT id FROM db.s.t ORDER BY id");
    // A failed submission is returned as is, and nothing is fetched.
    if (!executor) return std::unexpected(executor.error());
    // 3 is this fetch's own transfer limit, below kMaxChunkTransfers.
    return fetch_all_rows(single, *executor, 3);
  });
  // The outer result is block_on's own; the inner one is the query's.
  ASSERT_TRUE(fetched.has_value());
  ASSERT_TRUE(fetched->has_value()) << display_error(fetched->error());
  EXPECT_EQ(ids(**fetched), one_to(12));
  EXPECT_EQ(narrow.max_chunks_in_flight(), 3u);
}

TEST(ChunkBodyTest, DecodesOrRefusesEachBody) {
  struct Case {
    std::string name;
    std::string body;
    std::int64_t row_count;
    std::optional<Kind> error;  // else the rows decode
    std::size_t rows = 0;
  };
  // A leading 0x1f 0x8b marks gzip, and any failure inside it is an IO error. Text without that
  // pair is read as plain rows, so "0x1f without 0x8b" fails as Json. Cells must be strings or
  // null. Concatenated gzip members are all read, and a row count that differs from the announced
  // one either way is refused as ChunkDownload.
  const std::vector<Case> cases = {
      {"one byte", "[", 0, Kind::ChunkDownload},
      {"empty", "", 0, Kind::ChunkDownload},
      {"plain rows", R"(["a",null],["b","2"])", 2, std::nullopt, 2},
      {"gzip rows", gzip_text(R"(["a"],["b"],["c"])"), 3, std::nullopt, 3},
      {"gzip members", gzip_text(R"(["a"],)") + gzip_text(R"(["b"])"), 2, std::nullopt, 2},
      {"gzip of nothing", gzip_text(""), 0, std::nullopt, 0},
      {"two blanks", "  ", 0, std::nullopt, 0},
      {"broken gzip", "\x1f\x8b\x08garbage", 1, Kind::IO},
      {"truncated gzip", gzip_text(R"(["a"],["b"])").substr(0, 12), 2, Kind::IO},
      {"0x1f without 0x8b", "\x1f\x41[\"a\"]", 1, Kind::Json},
      {"a number cell", R"(["a",1])", 1, Kind::Json},
      {"fewer rows than announced", R"(["a"],["b"])", 3, Kind::ChunkDownload},
      {"more rows than announced", R"(["a"],["b"])", 1, Kind::ChunkDownload},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // row_count is the number the service announced for the chunk; the decoded rows must match it.
    ConnectorResult<std::vector<RawRow>> rows = decode_chunk_body(c.body, c.row_count);
    if (c.error) {
      ASSERT_FALSE(rows.has_value());
      EXPECT_EQ(rows.error().kind(), *c.error) << display_error(rows.error());
    } else {
      ASSERT_TRUE(rows.has_value()) << display_error(rows.error());
      EXPECT_EQ(rows->size(), c.rows);
    }
  }
  // Counting reads by the same rules: the same outcome for every body.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + ", counted");
    ConnectorResult<std::size_t> count = count_chunk_body(c.body, c.row_count);
    if (c.error) {
      ASSERT_FALSE(count.has_value());
      // Counting must give the same error, not only the same kind.
      EXPECT_EQ(count.error(), decode_chunk_body(c.body, c.row_count).error());
    } else {
      ASSERT_TRUE(count.has_value()) << display_error(count.error());
      EXPECT_EQ(*count, c.rows);
    }
  }
  // Rows measured as a chunk's text, the way inline rows count against a
  // result's bound.
  const std::string text = R"(["a",null],[],["b","2"])";
  // The rows are measured as the text they came from, with commas between rows and the empty row
  // written as []: 10 + 1 + 2 + 1 + 9 = 23 bytes.
  EXPECT_EQ(rows_text_bytes(*decode_chunk_body(text, 3)), text.size());
  // An empty list measures 0, with no separator.
  EXPECT_EQ(rows_text_bytes({}), 0u);

  EXPECT_EQ(display_error(decode_chunk_body("[", 0).error()),
            "chunk download error: invalid chunk format");
  const ConnectorError number = decode_chunk_body(R"(["a",1])", 1).error();
  // The failure quotes the body wrapped in outer brackets: a chunk is comma-separated rows that
  // are parsed as the contents of one JSON array.
  EXPECT_EQ(number.json_failure()->text, R"([["a",1]])");
  // The message reports the decoded count against the announced one.
  EXPECT_EQ(display_error(decode_chunk_body(R"(["a"])", 2).error()),
            "chunk download error: the chunk holds 1 rows where the service announced 2");
}

TEST_F(ChunkFixture, FailsTheStatementOnAForbiddenChunk) {
  seed(sql, 11);
  auto executor = rt.submit(session, "SELECT id FROM db.s.t ORDER BY id");
  ASSERT_TRUE(executor.has_value()) << display_error(executor.error());
  // The fake storage now checks for a different key, so every chunk GET is denied.
  sql.options().qrmk = "another key";  // the storage no longer takes ours
  auto rows = rt.fetch(*executor, kMaxChunkTransfers);
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ(rows.error().kind(), Kind::ChunkDownload);
  // The storage's error code reaches the message.
  EXPECT_NE(display_error(rows.error()).find("AccessDenied"), std::string::npos);
  // Fetched once: nothing is left for a second fetch.
  auto again = rt.fetch(*executor, kMaxChunkTransfers);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->empty());
}

TEST_F(ChunkFixture, TheFirstFailingChunkInOrderDecides) {
  seed(sql, 11);
  // Chunk 1 is truncated JSON, which gives the expected Json kind. The result must come from the
  // earlier chunk, whichever download finishes first.
  sql.corrupt_chunk(1, "[\"truncated\"");
  sql.corrupt_chunk(2, "x");
  auto rows = rt.query(session, "SELECT id FROM db.s.t ORDER BY id");
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ(rows.error().kind(), Kind::Json);
}

TEST_F(ChunkFixture, RefusesAKeyWithALineBreakAndSendsNothing) {
  seed(sql, 11);
  auto executor = rt.submit(session, "SELECT id FROM db.s.t ORDER BY id");
  ASSERT_TRUE(executor.has_value()) << display_error(executor.error());
  // A key holding CR LF cannot be a header value.
  executor->qrmk = "fake-qrmk\r\nx-injected: 1";
  server.clear_log();
  auto rows = rt.fetch(*executor, kMaxChunkTransfers);
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ(display_error(rows.error()), "invalid header value: failed to parse header value");
  // The refusal comes before any request, so not even the other chunks are asked for.
  EXPECT_TRUE(requests_to(server, "GET", kChunkRoute).empty());

  // With chunk headers the key is never looked at.
  sql.options().chunk_headers = true;
  auto with_headers = rt.submit(session, "SELECT id FROM db.s.t ORDER BY id");
  ASSERT_TRUE(with_headers.has_value());
  // This key would be refused as a header value; the fetch succeeds because chunk headers take its
  // place.
  with_headers->qrmk = "bad\nkey";
  rows = rt.fetch(*with_headers, kMaxChunkTransfers);
  ASSERT_TRUE(rows.has_value()) << display_error(rows.error());
  EXPECT_EQ(ids(*rows), one_to(11));
}

TEST_F(ChunkFixture, AFailingChunkQuotesNoSecret) {
  seed(sql, 11);
  // Every chunk request gets a 403 whose body carries a token, a key and a signed URL next to the
  // error code.
  server.fault(std::string(kChunkRoute),
               testing::Fault::with_status(
                   403, R"({"error":"AccessDenied","sessionToken":"planted-1",)"
                        R"("x-amz-server-side-encryption-customer-key":"planted-2",)"
                        R"("resource":"https://store.test/c?X-Amz-Signature=planted-3"})"));
  auto rows = rt.query(session, "SELECT id FROM db.s.t ORDER BY id");
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ(rows.error().kind(), Kind::ChunkDownload);
  const std::string message = display_error(rows.error());
  EXPECT_NE(message.find("AccessDenied"), std::string::npos) << message;
  // The error code survives, but none of the planted values appears.
  EXPECT_EQ(message.find("planted"), std::string::npos) << message;
}

// Storage hosts apart from the service: one over plain http, one that
// sends the client on to another https host.
struct ChunkStorage : ::testing::Test {
  // Built without TLS files, this host serves plain http.
  FakeWarehouse plain;
  FakeWarehouse storage{testing::tls_files()};
  FakeWarehouse elsewhere{testing::tls_files()};
  // Each host serves the one row ["a"] at /c; storage's /moved answers 307 pointing at elsewhere's
  // /c.
  ChunkStorage() {
    for (FakeWarehouse* host : {&plain, &storage, &elsewhere}) {
      host->route("GET", "/c", [](const testing::LoggedRequest&) {
        testing::Reply reply;
        reply.body = R"(["a"])";
        return reply;
      });
    }
    storage.route("GET", "/moved", [this](const testing::LoggedRequest&) {
      testing::Reply reply;
      reply.status = 307;
      reply.headers = {{"Location", elsewhere.url("/c")}};
      return reply;
    });
  }
  // One row, with compressed and uncompressed sizes of 5 bytes each, the length of ["a"].
  static RawQueryResponseChunk chunk(std::string url) { return {std::move(url), 1, 5, 5}; }
};

TEST_F(ChunkStorage, TheKeyGoesOnlyOverHttpsAndOnlyToTheChunksOrigin) {
  auto transport = testing::loopback_transport();
  const HttpHeaders given = {{"x-fake-chunk-auth", "planted-header"}};
  // The first pass sends the key as the SSE headers; the second sends the given chunk headers
  // instead.
  for (const HttpHeaders& headers : {HttpHeaders{}, given}) {
    SCOPED_TRACE(headers.empty() ? "qrmk" : "chunk headers");
    ConnectorResult<std::vector<RawRow>> refused =
        download_chunk(*transport, chunk(plain.url("/c?sig=planted-sig")), headers, "planted-qrmk");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(display_error(refused.error()),
              "url error: the chunk URL " + plain.url("/c") +
                  " is not https; a chunk's key is sent only over https");
    EXPECT_TRUE(plain.requests().empty());

    // The refused URL's path is the service's text: held values and
    // control characters in it are not shown.
    SecretHold held;
    held.add({"planted-path-secret"});
    ConnectorResult<std::vector<RawRow>> odd =
        download_chunk(*transport,
                       chunk(plain.url("/a\xC2\x9B"
                                       "31m/planted-path-secret?sig=x")),
                       headers, "planted-qrmk");
    ASSERT_FALSE(odd.has_value());
    EXPECT_EQ(display_error(odd.error()),
              "url error: the chunk URL " + plain.url("/a\\u{9b}31m/***") +
                  " is not https; a chunk's key is sent only over https");
    EXPECT_TRUE(plain.requests().empty());

    // The 307 is followed to the other host and its one row decodes.
    ConnectorResult<std::vector<RawRow>> moved =
        download_chunk(*transport, chunk(storage.url("/moved")), headers, "planted-qrmk");
    ASSERT_TRUE(moved.has_value()) << display_error(moved.error());
    EXPECT_EQ(moved->size(), 1u);
    const testing::LoggedRequest first = storage.requests().back();
    const testing::LoggedRequest there = elsewhere.requests().back();
    // Whichever credentials were chosen reach the first host only: the SSE headers when no headers
    // were given, x-fake-chunk-auth when they were. The redirected request to the other origin
    // carries none of them.
    for (const char* name :
         {"x-fake-chunk-auth", kSseKeyHeader.data(), kSseAlgorithmHeader.data()}) {
      EXPECT_EQ(first.header(name).has_value(),
                headers.empty() != (std::string_view(name) == "x-fake-chunk-auth"))
          << name;
      EXPECT_FALSE(there.header(name).has_value()) << name;
    }
  }
}

TEST_F(ChunkStorage, ACompressedChunkExpandsOnlyToTheTransportsBound) {
  // The row text is 2 MiB of x plus 4 bytes of brackets and quotes, served gzip-compressed.
  const std::string rows = R"([")" + std::string(2 << 20, 'x') + R"("])";
  storage.route("GET", "/big", [&](const testing::LoggedRequest&) {
    testing::Reply reply;
    reply.body = gzip_text(rows);
    reply.content_type = "application/octet-stream";
    return reply;
  });
  // 1 MiB is below the decoded size, so gzip stops partway through; 4 MiB is above it, so the one
  // row decodes.
  for (const std::size_t bound : {std::size_t{1} << 20, std::size_t{4} << 20}) {
    connector::TransportSettings settings = testing::loopback_settings();
    settings.max_body_bytes = bound;
    auto transport = testing::loopback_transport(std::move(settings));
    ConnectorResult<std::vector<RawRow>> got =
        download_chunk(*transport, chunk(storage.url("/big")), {}, "k");
    if (bound < rows.size()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(display_error(got.error()),
                "io error: gzip: the decompressed data is larger than 1048576 bytes");
    } else {
      ASSERT_TRUE(got.has_value()) << display_error(got.error());
      EXPECT_EQ(got->size(), 1u);
    }
  }
}

// The decoded bytes of a whole result against `cap`: a session whose
// transport has that bound.
ParvaneSession bounded_session(const FakeWarehouse& server, std::size_t cap) {
  // Only the transport changes: its max_result_bytes becomes cap, and the server and credentials
  // stay those of fake_session.
  ParvaneSession session = testing::fake_session(server);
  TransportSettings settings = testing::loopback_settings();
  settings.max_result_bytes = cap;
  session.transport = testing::loopback_transport(std::move(settings));
  return session;
}

TEST_F(ChunkFixture, AResultIsBoundedAsAWholeAcrossItsInlineRowsAndChunks) {
  // 2 inline rows and 3 chunks; each chunk alone is far below the bound.
  // Plain chunks: a chunk counts with the bytes it holds, and a gzip text
  // of three short rows is longer than the rows.
  sql.options().gzip_chunks = false;
  seed(sql, 11);
  const std::string statement = "SELECT id, label FROM db.s.t ORDER BY id";
  auto executor = rt.submit(session, statement);
  ASSERT_TRUE(executor.has_value()) << display_error(executor.error());
  // take() empties this executor, which serves only to measure: the inline rows' text plus every
  // chunk's announced uncompressed size.
  std::vector<RawRow> inline_rows = executor->initial_rows.take();
  std::size_t total = rows_text_bytes(inline_rows);
  for (const RawQueryResponseChunk& chunk : executor->pending_chunks.take()) {
    total += static_cast<std::size_t>(chunk.uncompressed_size);
  }
  // The refusal names total - 1, the bound of the session below.
  const std::string refusal = fmt::format(
      "chunk download error: the result is larger than {} bytes decoded, the most this client "
      "takes",
      total - 1);

  // Exactly at the bound it comes whole; a byte below, the announced sizes
  // tell ahead that it cannot, and no chunk is fetched, whether its rows are
  // kept or counted.
  const ParvaneSession exact = bounded_session(server, total);
  auto rows = rt.query(exact, statement);
  ASSERT_TRUE(rows.has_value()) << display_error(rows.error());
  EXPECT_EQ(ids(*rows), one_to(11));
  const ParvaneSession below = bounded_session(server, total - 1);
  // Clearing the log lets the check below see only the refused queries' requests.
  server.clear_log();
  rows = rt.query(below, statement);
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ(display_error(rows.error()), refusal);
  auto counted =
      rt.runtime.block_on([&] { return session_query_count(rt.runtime, below, statement); });
  ASSERT_FALSE(counted->has_value());
  EXPECT_EQ(display_error(counted->error()), refusal);
  // The announced sizes alone exceed the bound, so neither the kept nor the counted query asked
  // for a chunk.
  EXPECT_TRUE(requests_to(server, "GET", kChunkRoute).empty());
  counted = rt.runtime.block_on([&] { return session_query_count(rt.runtime, exact, statement); });
  ASSERT_TRUE(counted->has_value()) << display_error(counted->error());
  EXPECT_EQ(**counted, 11u);

  // Gzip chunks shorter than their rows: a chunk's output takes the place
  // of its compressed bytes, so the result takes its decoded size, not more.
  sql.options().gzip_chunks = true;
  // hex(zeroblob(100)) gives each row 200 zero characters, which compress well, so every chunk is
  // shorter than its rows, as the loop asserts.
  const std::string padded = "SELECT id, hex(zeroblob(100)) AS pad FROM db.s.t ORDER BY id";
  executor = rt.submit(session, padded);
  ASSERT_TRUE(executor.has_value()) << display_error(executor.error());
  total = rows_text_bytes(executor->initial_rows.take());
  for (const RawQueryResponseChunk& chunk : executor->pending_chunks.take()) {
    ASSERT_LT(chunk.compressed_size, chunk.uncompressed_size);
    total += static_cast<std::size_t>(chunk.uncompressed_size);
  }
  // A bound of exactly the decoded total suffices, so compressed bytes are not counted on top.
  rows = rt.query(bounded_session(server, total), padded);
  ASSERT_TRUE(rows.has_value()) << display_error(rows.error());
  EXPECT_EQ(ids(*rows), one_to(11));

  // Inline rows alone past the bound: refused before anything else.
  sql.options().inline_rows = 1000;
  rows = rt.query(bounded_session(server, rows_text_bytes(inline_rows) - 1), statement);
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ(rows.error().kind(), Kind::ChunkDownload);
}

TEST_F(ChunkStorage, ChunksThatUnderstateTheirSizeStopAtTheResultsBound) {
  // Sixteen gzip chunks of a few KiB that each expand to 2 MB (20,000 rows),
  // announced as 5 bytes: each passes the per-body bound, together they
  // make 33.6 MB.
  constexpr std::int64_t kRowsEach = 20000;
  // Each row is 104 bytes, so 20,000 rows with commas make 2,099,999 bytes; sixteen such chunks
  // make about 33.6 MB.
  const std::string row = R"([")" + std::string(100, 'x') + R"("])";
  std::string plain = row;
  for (std::int64_t i = 1; i < kRowsEach; ++i) plain += "," + row;
  const std::string bomb = gzip_text(plain, 9);
  // The plain text is released, so only the compressed body stays in memory during the
  // measurement.
  plain = std::string();
  storage.route("GET", "/bomb", [&](const testing::LoggedRequest&) {
    testing::Reply reply;
    reply.body = bomb;
    reply.content_type = "application/octet-stream";
    return reply;
  });
  // All 16 chunks point at /bomb and announce 5 bytes, so the up-front size check never trips;
  // only the decoded bytes can stop the fetch.
  const auto executor_for = [&](std::size_t cap) {
    QueryExecutor executor;
    TransportSettings settings = testing::loopback_settings();
    settings.max_result_bytes = cap;
    executor.transport = testing::loopback_transport(std::move(settings));
    executor.column_types = std::make_shared<const ColumnTypes>();
    executor.column_indices = std::make_shared<const ColumnIndices>();
    executor.pending_chunks =
        Locked<std::vector<RawQueryResponseChunk>>(std::vector<RawQueryResponseChunk>(
            16, RawQueryResponseChunk{storage.url("/bomb"), kRowsEach, 5, 5}));
    return executor;
  };
  testing::VirtualRuntime rt;

  // Under a bound of 3 MiB the second chunk passes it; no chunk expands
  // beyond what is left, so a fraction of the whole is ever held.
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "rows kept" : "rows counted");
    // One transfer at a time: the first chunk's 2,099,999 bytes fit under 3,145,728, and the
    // second passes it.
    QueryExecutor executor = executor_for(std::size_t{3} << 20);
    testing::reset_allocation_peak();
    const std::size_t before = testing::allocated_bytes();
    std::optional<ConnectorError> error;
    if (keep) {
      auto rows = rt.fetch(executor, 1);
      if (!rows) error = rows.error();
    } else {
      auto count = rt.runtime.block_on([&] { return count_all_rows(rt.runtime, executor, 1); });
      if (!*count) error = count->error();
    }
    const std::size_t held = testing::allocation_peak() - before;
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(display_error(*error),
              "chunk download error: the result is larger than 3145728 bytes decoded, the most "
              "this client takes");
    // The client holds under 24 MiB, though all 16 chunks would decode to about 33.6 MB.
    EXPECT_LT(held, std::size_t{24} << 20);
    // One chunk at a time: fetching stops soon after the bound is passed.
    EXPECT_LT(storage.requests().size(), 16u);
    // Clearing the log lets the counted run check its own requests.
    storage.clear_log();
  }

  // With room for all sixteen they come.
  QueryExecutor roomy = executor_for(std::size_t{40} << 20);
  auto rows = rt.fetch(roomy, kMaxChunkTransfers);
  ASSERT_TRUE(rows.has_value()) << display_error(rows.error());
  EXPECT_EQ(rows->size(), static_cast<std::size_t>(16 * kRowsEach));
}

TEST_F(ChunkStorage, AnnouncedRowCountsReserveNothing) {
  // Far more rows announced than any memory holds, for chunks that never
  // come: room is made for the rows that arrive, not for the promises.
  QueryExecutor executor;
  executor.transport = testing::loopback_transport();
  executor.column_types = std::make_shared<const ColumnTypes>();
  executor.column_indices = std::make_shared<const ColumnIndices>();
  std::vector<RawQueryResponseChunk> chunks(
      20000, RawQueryResponseChunk{storage.url("/missing"), std::int64_t{1} << 40, 5, 5});
  executor.pending_chunks = Locked<std::vector<RawQueryResponseChunk>>(std::move(chunks));
  testing::VirtualRuntime rt;
  auto rows = rt.fetch(executor, kMaxChunkTransfers);
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ(display_error(rows.error()), "chunk download error: no route for GET /missing");
  // Fetching stops soon after the first failure, within twice the transfer limit rather than all
  // 20,000 chunks.
  EXPECT_LE(storage.requests().size(), 2 * kMaxChunkTransfers);
}

}  // namespace
}  // namespace vorn::connector
