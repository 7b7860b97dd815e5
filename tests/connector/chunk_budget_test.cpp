// How much of a result the client holds when its chunks lie about their
// size: the chunks come from a server in a child process, so that the
// allocation counter sees the client's memory alone.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "connector/chunk.hpp"
#include "connector/warehouse_session.hpp"
#include "support/allocation_peak.hpp"
#include "support/forked_warehouse.hpp"

namespace vorn::connector {
namespace {

using testing::FakeWarehouse;
using testing::ForkedWarehouse;
using testing::LoggedRequest;
using testing::Reply;

// The result's bound, and the per-body bound but where a test says.
constexpr std::size_t kCap = std::size_t{8} << 20;
// What the client may hold of a result past its cap: a body's room grows
// by doubling, and a gzip chunk's compressed text lives beside its output
// while it expands.
constexpr std::size_t kMostHeld = 2 * kCap + (std::size_t{8} << 20);
const std::string kRefusal =
    "chunk download error: the result is larger than 8388608 bytes decoded, the most this client "
    "takes";

// Rows of one text cell, `bytes` long in all as a chunk's text (the rows
// separated by commas, without brackets); `rows` gets their number.
std::string chunk_text_of(std::size_t bytes, std::int64_t* rows) {
  constexpr std::size_t kRowBytes = 1024;  // ["xxx...x"]
  const std::string row = "[\"" + std::string(kRowBytes - 4, 'x') + "\"]";
  const std::size_t full = (bytes - 4) / (kRowBytes + 1);
  std::string text;
  text.reserve(bytes);
  for (std::size_t i = 0; i < full; ++i) text += row + ",";
  text += "[\"" + std::string(bytes - text.size() - 4, 'x') + "\"]";
  *rows = static_cast<std::int64_t>(full + 1);
  return text;
}

// Chunks that each announce 1 byte, as served from
//   GET /plain    a chunk's text just under kCap;
//   GET /encoded  the same under a gzip content encoding, which the HTTP
//                 library decodes as it arrives;
//   GET /bomb     a gzip text of a few KiB that expands to 4x kCap.
// The first two go out in slices, so that all the chunks in flight arrive
// side by side, as a result's do when they download at once; a chunk that
// came whole before the others had begun would be read as any chunk
// within the bound is, and reading it costs memory of its own.
// A statement "<path> <n>" is answered with n such chunks; GET /served
// tells how many chunks were asked for since it was last asked.
void serve_lying_chunks(FakeWarehouse& server) {
  auto rows = std::make_shared<std::map<std::string, std::int64_t>>();
  auto text = std::make_shared<const std::string>(chunk_text_of(kCap - 1, &(*rows)["/plain"]));
  (*rows)["/encoded"] = (*rows)["/plain"];
  auto bomb = std::make_shared<const std::string>(
      testing::gzip_text(chunk_text_of(4 * kCap - 1, &(*rows)["/bomb"]), 9));
  const auto serve = [](std::shared_ptr<const std::string> body, std::string type, bool sliced) {
    return [body, type, sliced](const LoggedRequest&) {
      Reply reply;
      reply.body = *body;
      reply.content_type = type;
      if (sliced) {
        reply.slice_bytes = std::size_t{64} << 10;
        reply.slice_pause = std::chrono::milliseconds(5);
      }
      return reply;
    };
  };
  server.route("GET", "/plain", serve(text, "application/octet-stream", true));
  // The fake's HTTP library compresses JSON for a client that takes gzip.
  server.route("GET", "/encoded", serve(text, "application/json", true));
  server.route("GET", "/bomb", serve(bomb, "application/octet-stream", false));
  server.route("GET", "/served", [&server, rows](const LoggedRequest&) {
    std::size_t chunks = 0;
    for (const LoggedRequest& r : server.requests()) chunks += rows->count(r.path);
    server.clear_log();
    Reply reply;
    reply.body = std::to_string(chunks);
    reply.content_type = "text/plain";
    return reply;
  });
  server.route("POST", std::string(testing::kQueryRoute), [&server, rows](const LoggedRequest& r) {
    // {"sqlText":"<path> <n>"}
    const std::size_t from = r.body.find(":\"") + 2;
    const std::string statement = r.body.substr(from, r.body.rfind('"') - from);
    const std::size_t blank = statement.find(' ');
    const std::string path = "/" + statement.substr(0, blank);
    const int count = std::atoi(statement.c_str() + blank + 1);
    std::string chunks;
    for (int i = 0; i < count; ++i) {
      if (i > 0) chunks += ",";
      chunks += R"({"url":")" + server.url(path + "?i=" + std::to_string(i)) + R"(","rowCount":)" +
                std::to_string(rows->at(path)) + R"(,"uncompressedSize":1,"compressedSize":1})";
    }
    Reply reply;
    reply.body =
        R"({"data":{"queryId":"q1","rowtype":[{"name":"C","database":"","schema":"","table":"",)"
        R"("type":"text","nullable":true}],"rowset":[],"qrmk":"k","chunks":[)" +
        chunks + R"(]},"code":null,"message":null,"success":true})";
    return reply;
  });
}

// A session on `server` whose results are bounded by kCap, and each body by
// `body_cap`.
ParvaneSession capped_session(const ForkedWarehouse& server, std::size_t body_cap = kCap) {
  ParvaneSession session;
  TransportSettings settings = testing::loopback_settings();
  settings.max_body_bytes = body_cap;
  settings.max_result_bytes = kCap;
  session.transport = testing::loopback_transport(std::move(settings));
  session.account = "acme";
  session.session_token = "t";
  session.timeout = std::chrono::seconds(30);
  session.host = server.host();
  session.protocol = "https";
  session.port = static_cast<std::uint16_t>(server.port());
  return session;
}

std::size_t chunks_served(Transport& transport, const ForkedWarehouse& server) {
  HttpRequest request;
  request.url = server.url("/served");
  Result<HttpResponse> answer = transport.fetch(std::move(request));
  if (!answer || answer->status != 200) return 1000;
  return std::strtoull(answer->body.c_str(), nullptr, 10);
}

struct Outcome {
  std::optional<std::string> error;
  std::uint64_t rows = 0;
  std::size_t held = 0;  // the most the client held at once
};

Outcome run_statement(const ParvaneSession& session, const std::string& statement, bool keep) {
  testing::VirtualRuntime rt;
  testing::reset_allocation_peak();
  const std::size_t before = testing::allocated_bytes();
  Outcome outcome;
  if (keep) {
    ConnectorResult<std::vector<ParvaneRow>> rows = rt.query(session, statement);
    if (rows) outcome.rows = rows->size();
    if (!rows) outcome.error = display_error(rows.error());
  } else {
    auto count =
        rt.runtime.block_on([&] { return session_query_count(rt.runtime, session, statement); });
    if (!count) throw std::runtime_error(count.error().message());
    if (*count) outcome.rows = **count;
    if (!*count) outcome.error = display_error(count->error());
  }
  outcome.held = testing::allocation_peak() - before;
  return outcome;
}

TEST(ChunkBudget, ChunksThatUnderstateTheirSizeAreRefusedHoldingLittleMoreThanTheCap) {
  ForkedWarehouse server(testing::tls_files(), serve_lying_chunks);
  std::int64_t rows_each = 0;
  chunk_text_of(kCap - 1, &rows_each);

  for (const char* path : {"plain", "encoded", "bomb"}) {
    const bool bomb = std::string_view(path) == "bomb";
    for (const bool keep : {true, false}) {
      SCOPED_TRACE(std::string(path) + (keep ? ", rows kept" : ", rows counted"));
      if (!bomb) {
        // One such chunk fits: the announced size is not what counts.
        const ParvaneSession one = capped_session(server);
        Outcome fits = run_statement(one, std::string(path) + " 1", keep);
        ASSERT_FALSE(fits.error.has_value()) << *fits.error;
        EXPECT_EQ(fits.rows, static_cast<std::uint64_t>(rows_each));
      }

      // Sixteen, all in flight at once, pass the cap many times over: the
      // result is refused once what arrived passes it, and the transfers
      // in flight stop there. A bomb, which each body's bound lets expand
      // to 4x the cap, stops at the cap too, alone or beside others.
      const ParvaneSession many = capped_session(server, bomb ? 4 * kCap : kCap);
      chunks_served(*many.transport, server);
      Outcome refused = run_statement(many, std::string(path) + " 16", keep);
      ASSERT_TRUE(refused.error.has_value());
      EXPECT_EQ(*refused.error, kRefusal);
      EXPECT_LT(refused.held, kMostHeld) << refused.held / (1 << 20) << " MiB";
      EXPECT_LE(chunks_served(*many.transport, server), kMaxChunkTransfers);
    }
  }

  // Chunks beyond those in flight are never asked for once the cap is passed.
  const ParvaneSession session = capped_session(server);
  chunks_served(*session.transport, server);
  Outcome refused = run_statement(session, "plain 40", true);
  ASSERT_TRUE(refused.error.has_value());
  EXPECT_EQ(*refused.error, kRefusal);
  EXPECT_LE(chunks_served(*session.transport, server), kMaxChunkTransfers);
}

}  // namespace
}  // namespace vorn::connector
