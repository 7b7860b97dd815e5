#pragma once

// A fake warehouse whose result chunks understate their size, for the
// tests and the benchmark of how much of a result the client holds. Run it
// in a process of its own (support/lying_chunks_process), so that its
// bodies are not counted with the client's memory.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "connector/fake_sql.hpp"
#include "connector/fake_warehouse.hpp"
#include "connector/session.hpp"
#include "connector/transport.hpp"

namespace vorn::testing {

// Rows of one text cell, `bytes` long in all as a chunk's text (the rows
// separated by commas, without brackets); `rows` gets their number.
inline std::string chunk_text_of(std::size_t bytes, std::int64_t* rows) {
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
//   GET /plain    a chunk's text just under `cap`;
//   GET /encoded  the same under a gzip content encoding, which the HTTP
//                 library decodes as it arrives;
//   GET /bomb     a gzip text of a few KiB that expands to 4x `cap`;
//   GET /late     the first chunk's text at once and whole, every later
//                 one's in slices after half a second: a chunk within the
//                 bound that has come while the others have not begun.
// The first two go out in slices, so that all the chunks in flight arrive
// side by side, as a result's do when they download at once; a chunk that
// came whole before the others had begun would be read as any chunk
// within the bound is, and reading it costs memory of its own.
// A statement "<path> <n>" (plain, encoded, bomb or late) is answered with n such
// chunks; GET /served tells how many chunks were asked for since it was
// last asked.
inline void serve_lying_chunks(FakeWarehouse& server, std::size_t cap) {
  auto rows = std::make_shared<std::map<std::string, std::int64_t>>();
  auto text = std::make_shared<const std::string>(chunk_text_of(cap - 1, &(*rows)["/plain"]));
  (*rows)["/encoded"] = (*rows)["/plain"];
  (*rows)["/late"] = (*rows)["/plain"];
  auto bomb = std::make_shared<const std::string>(
      gzip_text(chunk_text_of(4 * cap - 1, &(*rows)["/bomb"]), 9));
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
  server.route("GET", "/late", [text](const LoggedRequest& r) {
    Reply reply;
    reply.body = *text;
    reply.content_type = "application/octet-stream";
    if (!r.target.ends_with("?i=0")) {
      reply.slice_bytes = std::size_t{64} << 10;
      reply.slice_pause = std::chrono::milliseconds(5);
      reply.first_slice_pause = std::chrono::milliseconds(500);
    }
    return reply;
  });
  server.route("GET", "/served", [&server, rows](const LoggedRequest&) {
    std::size_t chunks = 0;
    for (const LoggedRequest& r : server.requests()) chunks += rows->count(r.path);
    server.clear_log();
    Reply reply;
    reply.body = std::to_string(chunks);
    reply.content_type = "text/plain";
    return reply;
  });
  server.route("POST", std::string(kQueryRoute), [&server, rows](const LoggedRequest& r) {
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

// A session on the lying fake at `port` (https on loopback, the tests'
// root trusted) whose results are bounded by `cap` and each body by
// `body_cap`. No login: the fake takes any token.
inline connector::ParvaneSession lying_chunks_session(int port, std::size_t cap,
                                                      std::size_t body_cap) {
  connector::TransportSettings settings;
  settings.env = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  settings.test_trust_roots = read_test_file("test_root.pem");
  settings.max_body_bytes = body_cap;
  settings.max_result_bytes = cap;
  auto transport = connector::Transport::create(std::move(settings));
  if (!transport) throw std::runtime_error(transport.error().message());
  connector::ParvaneSession session;
  session.transport = std::move(*transport);
  session.account = "acme";
  session.session_token = "t";
  session.timeout = std::chrono::seconds(30);
  session.host = "127.0.0.1";
  session.protocol = "https";
  session.port = static_cast<std::uint16_t>(port);
  return session;
}

// How many chunks the lying fake at `port` was asked for since the last
// time this was asked.
inline std::size_t lying_chunks_served(connector::Transport& transport, int port) {
  connector::HttpRequest request;
  request.url = "https://127.0.0.1:" + std::to_string(port) + "/served";
  Result<connector::HttpResponse> answer = transport.fetch(std::move(request));
  if (!answer || answer->status != 200) throw std::runtime_error("GET /served failed");
  return std::strtoull(answer->body.c_str(), nullptr, 10);
}

}  // namespace vorn::testing
