// A large result fetched from the fake warehouse on loopback: 1,000,000 rows
// in 64 gzip chunks, nothing inline.
//
//   bench_connector_chunks [ROUNDS]   (default 5)
//
// Each round times, on the same chunks (the same bytes):
//   end-to-end  session_query(): the query request, then every chunk
//               downloaded (16 at a time), gunzipped and read into rows;
//   transfer    the floor: the same 64 GETs, 16 at a time, bodies kept and
//               nothing decoded;
//   decode      decode_chunk_body() of those 64 bodies as tasks on the same
//               runtime: gunzip, framing, rows, row count;
// and, one chunk after another on one thread, the time spent in transfer,
// gunzip and JSON, which gives the share of decoding against transfer.
// Prints the medians.
//
//   bench_connector_chunks memory [ROUNDS]   (default 3)
//
// The peak memory of a whole result against its decoded size (the chunks'
// text after gunzip, the floor: what any reader must at least look at),
// for the same 1,000,000 rows and for 1,000,000 rows of one letter
// (["x"]), each
//   rows     session_query(): every row kept as a ParvaneRow;
//   keyed    the same, then every row keyed as the adapter does for a
//            caller that fetches (to_query_row), each row's cells dropped
//            once keyed;
//   counted  session_query_count(): what a statement run without
//            fetching takes;
// measured as the most bytes held at once through operator new (all
// threads, the fake's too) and as the growth of the resident set's peak.
//
//   bench_connector_chunks budget [ROUNDS] [CAP_MIB]   (default 5, 8)
//
// The peak memory of a result that is refused at its bound, beside that
// bound (CAP_MIB, for the result and for each body): 16 chunks, all in
// flight at once, that each announce 1 byte and each serve a body just
// under the body bound (plain, or under a gzip content encoding), and 16
// gzip chunks of a few KiB that each expand to 4x the bound (each body's
// bound raised to let them), and 16 chunks just under the bound of which
// the first comes whole while the others have not begun (late). Rows kept
// (session_query) and counted
// (session_query_count). The fake runs in a child process, so the heap
// counted is the client's alone; it sends each body in slices, so the
// chunks arrive side by side.

#include <fmt/format.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "adapters/parvane_adapter.hpp"
#include "connector/chunk.hpp"
#include "connector/fake_sql.hpp"
#include "connector/fake_warehouse.hpp"
#include "connector/gzip.hpp"
#include "connector/query.hpp"
#include "support/allocation_peak.hpp"
#include "support/lying_chunks.hpp"
#include "support/lying_chunks_process.hpp"

namespace {

using namespace vorn;
using namespace vorn::connector;

constexpr std::size_t kRows = 1'000'000;
constexpr std::size_t kChunks = 64;

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_connector_chunks: %s\n", what.c_str());
  std::exit(1);
}

HttpRequest chunk_request(const RawQueryResponseChunk& chunk, const std::string& qrmk) {
  HttpRequest request;
  request.url = chunk.url;
  request.headers.push_back({std::string(kSseAlgorithmHeader), "AES256"});
  request.headers.push_back({std::string(kSseKeyHeader), qrmk});
  return request;
}

// A field of /proc/self/status in bytes ("VmHWM", "VmRSS").
std::size_t status_bytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(field);
  while (std::getline(status, line)) {
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') {
      return static_cast<std::size_t>(std::strtoull(line.c_str() + n + 1, nullptr, 10)) * 1024;
    }
  }
  return 0;
}

// Freed memory back to the system and the resident peak reset to now, so
// that the next peak is the measured step's own.
void restart_peaks() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  testing::reset_allocation_peak();
}

int memory_main(int rounds, testing::FakeSql& sql, ParvaneSession session, Runtime& runtime,
                const std::function<std::shared_ptr<Transport>()>& new_transport) {
  std::string error;
  if (!sql.run("CREATE TABLE BENCH.PUBLIC.TINY AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
               "SELECT i + 1 FROM n WHERE i < " +
                   std::to_string(kRows) + ") SELECT 'x' AS c FROM n",
               &error)) {
    die(error);
  }
  std::printf("peak memory of one result as a multiple of its decoded size (medians of %d)\n",
              rounds);
  std::printf("%-8s %-8s %10s %14s %14s\n", "result", "kept", "decoded MB", "heap peak",
              "RSS peak");
  for (const char* table : {"orders", "tiny"}) {
    const std::string statement = std::string("SELECT * FROM bench.public.") + table;
    // The first answer makes the chunks; the decoded size is theirs.
    auto executor = runtime.block_on([&] { return submit_query(runtime, session, statement); });
    if (!executor || !*executor) die("submit failed");
    double decoded = 0;
    for (const RawQueryResponseChunk& chunk : (*executor)->pending_chunks.take()) {
      decoded += static_cast<double>(chunk.uncompressed_size);
    }
    decoded += static_cast<double>(rows_text_bytes((*executor)->initial_rows.take()));
    for (const char* mode : {"rows", "keyed", "counted"}) {
      std::vector<double> heap, rss;
      for (int round = 0; round < rounds; ++round) {
        // A connection of its own each time: the fake closes one that
        // idled while the last round's rows were keyed.
        session.transport = new_transport();
        restart_peaks();
        const std::size_t held = testing::allocated_bytes();
        const std::size_t resident = status_bytes("VmRSS");
        std::size_t count = 0;
        if (std::strcmp(mode, "counted") == 0) {
          auto n =
              runtime.block_on([&] { return session_query_count(runtime, session, statement); });
          if (!n) die(n.error().message());
          if (!*n) die(display_error(n->error()));
          count = static_cast<std::size_t>(**n);
        } else {
          auto rows = runtime.block_on([&] { return session_query(runtime, session, statement); });
          if (!rows) die(rows.error().message());
          if (!*rows) die(display_error(rows->error()));
          count = (*rows)->size();
          if (std::strcmp(mode, "keyed") == 0) {
            std::vector<QueryRow> keyed;
            keyed.reserve(count);
            for (ParvaneRow& row : **rows) {
              keyed.push_back(to_query_row(row));
              row.values = RawRow();
            }
          }
        }
        if (count != kRows) die("wrong row count");
        heap.push_back(static_cast<double>(testing::allocation_peak() - held));
        rss.push_back(static_cast<double>(status_bytes("VmHWM")) - static_cast<double>(resident));
      }
      const double h = median(heap);
      const double r = median(rss);
      std::printf("%-8s %-8s %10.1f %8.1f MB %4.1fx %8.1f MB %4.1fx\n", table, mode, decoded / 1e6,
                  h / 1e6, h / decoded, r / 1e6, r / decoded);
    }
  }
  return 0;
}

int budget_main(int rounds, std::size_t cap) {
  testing::LyingChunksProcess server(testing::TlsFiles{testing::test_data_path("server.pem"),
                                                       testing::test_data_path("server.key")},
                                     cap);
  Runtime runtime(4);
  const std::string refusal = fmt::format(
      "chunk download error: the result is larger than {} bytes decoded, the most this client "
      "takes",
      cap);
  std::printf(
      "a result refused at its bound of %.0f MiB: 16 chunks that each announce 1 byte "
      "(medians of %d)\n",
      static_cast<double>(cap) / (1 << 20), rounds);
  std::printf("%-8s %-8s %14s %14s %10s %8s\n", "chunks", "rows", "heap peak", "RSS peak",
              "refused in", "fetched");
  for (const char* shape : {"plain", "encoded", "bomb", "late"}) {
    const bool bomb = std::strcmp(shape, "bomb") == 0;
    const std::string statement = std::string(shape) + " 16";
    for (const char* mode : {"kept", "counted"}) {
      std::vector<double> heap, rss, took, fetched;
      for (int round = 0; round < rounds; ++round) {
        const ParvaneSession session =
            testing::lying_chunks_session(server.port(), cap, bomb ? 4 * cap : cap);
        testing::lying_chunks_served(*session.transport, server.port());
        restart_peaks();
        const std::size_t held = testing::allocated_bytes();
        const std::size_t resident = status_bytes("VmRSS");
        const double start = now();
        std::string error;
        if (std::strcmp(mode, "counted") == 0) {
          auto n =
              runtime.block_on([&] { return session_query_count(runtime, session, statement); });
          if (!n) die(n.error().message());
          if (*n) die("the result was not refused");
          error = display_error(n->error());
        } else {
          auto rows = runtime.block_on([&] { return session_query(runtime, session, statement); });
          if (!rows) die(rows.error().message());
          if (*rows) die("the result was not refused");
          error = display_error(rows->error());
        }
        took.push_back(now() - start);
        heap.push_back(static_cast<double>(testing::allocation_peak() - held));
        rss.push_back(static_cast<double>(status_bytes("VmHWM")) - static_cast<double>(resident));
        if (error != refusal) die(error);
        fetched.push_back(
            static_cast<double>(testing::lying_chunks_served(*session.transport, server.port())));
      }
      const double h = median(heap);
      const double r = median(rss);
      std::printf("%-8s %-8s %7.1f MiB %4.1fx %7.1f MiB %4.1fx %8.3f s %8.0f\n", shape, mode,
                  h / (1 << 20), h / static_cast<double>(cap), r / (1 << 20),
                  r / static_cast<double>(cap), median(took), median(fetched));
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "budget") == 0) {
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const std::size_t cap_mib = argc > 3 ? std::max(1, std::atoi(argv[3])) : 8;
    return budget_main(rounds, cap_mib << 20);
  }
  const bool memory = argc > 1 && std::strcmp(argv[1], "memory") == 0;
  if (memory) {
    --argc;
    ++argv;
  }
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : (memory ? 3 : 5);

  // Chunks travel only over https, so the fake serves TLS to both sides.
  testing::FakeWarehouse server(testing::TlsFiles{testing::test_data_path("server.pem"),
                                                  testing::test_data_path("server.key")});
  testing::FakeSql sql(server, testing::FakeSqlOptions{.inline_rows = 0,
                                                       .chunk_rows = kRows / kChunks,
                                                       .gzip_chunks = true,
                                                       .reuse_answers = true});
  std::string error;
  if (!sql.run("CREATE SCHEMA BENCH.PUBLIC", &error)) die(error);
  // Six columns of the usual kinds: ids, names, times, decimals, nulls.
  if (!sql.run("CREATE TABLE BENCH.PUBLIC.ORDERS AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
               "SELECT i + 1 FROM n WHERE i < " +
                   std::to_string(kRows) +
                   ") SELECT i AS id, 'customer_' || (i % 50000) AS customer, "
                   "'2026-01-' || (10 + i % 20) || ' 12:00:00.000' AS created_at, "
                   "(i % 10000) * 0.25 AS amount, CASE WHEN i % 11 = 0 THEN NULL ELSE "
                   "'region ' || (i % 7) END AS region, i % 97 AS qty FROM n",
               &error)) {
    die(error);
  }
  const std::string statement = "SELECT * FROM bench.public.orders ORDER BY id";

  TransportSettings settings;
  settings.env = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  settings.test_trust_roots = testing::read_test_file("test_root.pem");
  auto transport = Transport::create(std::move(settings));
  if (!transport) die(transport.error().message());
  ParvaneSession session;
  session.transport = *transport;
  session.account = "bench";
  session.session_token = testing::FakeSqlOptions{}.token;
  session.timeout = std::chrono::seconds(300);
  session.host = server.host();
  session.protocol = "https";
  session.port = static_cast<std::uint16_t>(server.port());
  Runtime runtime(4);
  if (memory) {
    return memory_main(rounds, sql, session, runtime, [] {
      TransportSettings fresh;
      fresh.env = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
      fresh.test_trust_roots = testing::read_test_file("test_root.pem");
      auto made = Transport::create(std::move(fresh));
      if (!made) die(made.error().message());
      return *made;
    });
  }

  const auto query = [&] {
    auto rows = runtime.block_on([&] { return session_query(runtime, session, statement); });
    if (!rows) die(rows.error().message());
    if (!*rows) die(display_error(rows->error()));
    if ((*rows)->size() != kRows) die("wrong row count");
    return std::move(**rows);
  };
  // The first answer makes the chunks; later ones serve them again.
  query();
  auto executor = runtime.block_on([&] { return submit_query(runtime, session, statement); });
  if (!executor || !*executor) die("submit failed");
  const std::vector<RawQueryResponseChunk> chunks = (*executor)->pending_chunks.take();
  const std::string qrmk = (*executor)->qrmk;
  if (chunks.size() != kChunks) die("wrong chunk count");

  std::vector<double> e2e, transfer, decode, seq_transfer, seq_gunzip, seq_json;
  std::size_t wire_bytes = 0;
  std::size_t plain_bytes = 0;
  for (int round = 0; round < rounds; ++round) {
    double t = now();
    { const std::vector<ParvaneRow> rows = query(); }
    e2e.push_back(now() - t);

    // The floor: the same GETs, kMaxChunkTransfers in flight.
    std::vector<std::string> bodies(kChunks);
    t = now();
    {
      std::vector<PendingResponse> window(kChunks);
      std::size_t sent = 0;
      for (std::size_t done = 0; done < kChunks; ++done) {
        while (sent < kChunks && sent < done + kMaxChunkTransfers) {
          window[sent] = (*transport)->send(chunk_request(chunks[sent], qrmk));
          ++sent;
        }
        Result<HttpResponse> response = window[done].get();
        if (!response || response->status != 200) die("chunk transfer failed");
        bodies[done] = std::move(response->body);
      }
    }
    transfer.push_back(now() - t);

    t = now();
    {
      std::vector<JoinHandle<ConnectorResult<std::vector<RawRow>>>> handles;
      for (std::size_t i = 0; i < kChunks; ++i) {
        handles.push_back(runtime.spawn(
            [&bodies, &chunks, i] { return decode_chunk_body(bodies[i], chunks[i].row_count); }));
      }
      for (auto& handle : handles) {
        auto rows = handle.join();
        if (!rows || !*rows) die("decode failed");
      }
    }
    decode.push_back(now() - t);

    // One chunk at a time on this thread: where a chunk's time goes.
    double in_transfer = 0, in_gunzip = 0, in_json = 0;
    wire_bytes = plain_bytes = 0;
    for (std::size_t i = 0; i < kChunks; ++i) {
      t = now();
      Result<HttpResponse> response = (*transport)->fetch(chunk_request(chunks[i], qrmk));
      if (!response) die("chunk transfer failed");
      const double fetched = now();
      Result<std::string> plain = gunzip(response->body);
      if (!plain) die("gunzip failed");
      const double unzipped = now();
      wire_bytes += response->body.size();
      plain_bytes += plain->size();
      // decode_chunk_body() on a plain body is the framing and the rows.
      auto rows = decode_chunk_body(std::move(*plain), chunks[i].row_count);
      if (!rows) die("decode failed");
      const double decoded = now();
      in_transfer += fetched - t;
      in_gunzip += unzipped - fetched;
      in_json += decoded - unzipped;
    }
    seq_transfer.push_back(in_transfer);
    seq_gunzip.push_back(in_gunzip);
    seq_json.push_back(in_json);
  }

  const double e = median(e2e);
  const double f = median(transfer);
  const double d = median(decode);
  const double st = median(seq_transfer);
  const double sg = median(seq_gunzip);
  const double sj = median(seq_json);
  const double seq_total = st + sg + sj;
  std::printf(
      "%zu rows in %zu gzip chunks: %.1f MB on the wire, %.1f MB of rows; %d rounds, "
      "runtime of %zu workers\n",
      kRows, kChunks, static_cast<double>(wire_bytes) / 1e6, static_cast<double>(plain_bytes) / 1e6,
      rounds, runtime.workers());
  std::printf("end-to-end   %7.3f s  %10.0f rows/s  %5.2fx transfer\n", e,
              static_cast<double>(kRows) / e, e / f);
  std::printf("transfer     %7.3f s  (floor: the same GETs, %zu in flight, nothing decoded)\n", f,
              kMaxChunkTransfers);
  std::printf("decode       %7.3f s  (the same bodies, as tasks on the runtime)\n", d);
  std::printf(
      "one chunk at a time: transfer %.3f s (%.0f%%), gunzip %.3f s (%.0f%%), rows %.3f s "
      "(%.0f%%): decoding %.0f%% against transfer %.0f%%\n",
      st, 100 * st / seq_total, sg, 100 * sg / seq_total, sj, 100 * sj / seq_total,
      100 * (sg + sj) / seq_total, 100 * st / seq_total);
  return 0;
}
