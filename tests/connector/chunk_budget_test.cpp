// How much of a result the client holds when its chunks lie about their
// size: the chunks come from a server in a process of its own, so that the
// allocation counter sees the client's memory alone.

#include <gtest/gtest.h>

#include "connector/chunk.hpp"
#include "connector/warehouse_session.hpp"
#include "support/allocation_peak.hpp"
#include "support/lying_chunks.hpp"
#include "support/lying_chunks_process.hpp"

namespace vorn::connector {
namespace {

using testing::LyingChunksProcess;

// The result's bound, and the per-body bound but where a test says.
constexpr std::size_t kCap = std::size_t{8} << 20;
// What the client may hold of a result past its cap: a body's room grows
// by doubling, and a gzip chunk's compressed text lives beside its output
// while it expands.
constexpr std::size_t kMostHeld = 2 * kCap + (std::size_t{8} << 20);
const std::string kRefusal =
    "chunk download error: the result is larger than 8388608 bytes decoded, the most this client "
    "takes";

// A session on `server` whose results are bounded by kCap, and each body by
// `body_cap`.
ParvaneSession capped_session(const LyingChunksProcess& server, std::size_t body_cap = kCap) {
  return testing::lying_chunks_session(server.port(), kCap, body_cap);
}

std::size_t chunks_served(const ParvaneSession& session, const LyingChunksProcess& server) {
  return testing::lying_chunks_served(*session.transport, server.port());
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
  LyingChunksProcess server(testing::tls_files(), kCap);
  std::int64_t rows_each = 0;
  testing::chunk_text_of(kCap - 1, &rows_each);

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
      // in flight stop there. Bombs, which each body's bound lets expand to
      // 4x the cap, stop at the cap too.
      const ParvaneSession many = capped_session(server, bomb ? 4 * kCap : kCap);
      chunks_served(many, server);
      Outcome refused = run_statement(many, std::string(path) + " 16", keep);
      ASSERT_TRUE(refused.error.has_value());
      EXPECT_EQ(*refused.error, kRefusal);
      EXPECT_LT(refused.held, kMostHeld) << refused.held / (1 << 20) << " MiB";
      EXPECT_LE(chunks_served(many, server), kMaxChunkTransfers);
    }
  }

  // A chunk within the cap that has come whole while the others have not
  // begun is not read until they end: they pass the cap, and reading it
  // would have held several times its text.
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "late, rows kept" : "late, rows counted");
    const ParvaneSession session = capped_session(server);
    Outcome refused = run_statement(session, "late 16", keep);
    ASSERT_TRUE(refused.error.has_value());
    EXPECT_EQ(*refused.error, kRefusal);
    EXPECT_LT(refused.held, kMostHeld) << refused.held / (1 << 20) << " MiB";
  }

  // Chunks beyond those in flight are never asked for once the cap is passed.
  const ParvaneSession session = capped_session(server);
  chunks_served(session, server);
  Outcome refused = run_statement(session, "plain 40", true);
  ASSERT_TRUE(refused.error.has_value());
  EXPECT_EQ(*refused.error, kRefusal);
  EXPECT_LE(chunks_served(session, server), kMaxChunkTransfers);
}

}  // namespace
}  // namespace vorn::connector
