#pragma once

// The fake warehouse's statements, executed on an in-memory SQLite database:
// the query route, the poll route of running queries and a chunk route that
// serves result chunks the way object storage would, on one FakeWarehouse
// (the chunks on a second one when asked).
//
// A request text must hold one statement: a second one fails the request,
// as the warehouse refuses it, and nothing of it runs. String literals read
// a backslash as an escape, as the warehouse's do.
//
// Names: a three-part name db.schema.object becomes the one SQLite name
// "DB.SCHEMA.OBJECT" (bare parts upper-cased, quoted parts kept); schemas
// live in a catalogue of their own. Answers follow the service's format:
// rows inline up to `inline_rows`, the rest in chunks of `chunk_rows`.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "connector/fake_warehouse.hpp"

struct sqlite3;

namespace vorn::testing {

inline constexpr std::string_view kQueryRoute = "/queries/v1/query-request";
inline constexpr std::string_view kPollRoute = "/queries/v1/query-result";
inline constexpr std::string_view kChunkRoute = "/chunks/v1/download";

struct FakeSqlOptions {
  // The session token the query and poll routes accept.
  std::string token = "fake-session-token";
  std::size_t inline_rows = 1000;
  std::size_t chunk_rows = 1000;
  bool gzip_chunks = true;
  // The key the chunk route expects in the SSE-C key header.
  std::string qrmk = "fake-qrmk";
  // Send chunkHeaders (one "x-fake-chunk-auth") instead of relying on qrmk.
  bool chunk_headers = false;
  // Answers to a statement text seen before are served again without
  // running it (the benchmark's steady state).
  bool reuse_answers = false;
};

// gzip (one member) of `text`.
std::string gzip_text(std::string_view text, int level = 6);

// A result as the fake answers it: column names, their types, the rows.
struct FakeResult {
  std::vector<std::string> columns;
  std::vector<std::string> types;  // the service's type names
  std::vector<std::vector<std::optional<std::string>>> rows;
};

class FakeSql {
 public:
  // Result chunks are served by `storage` when given (a host of their own,
  // as object storage is), else by `server`; both must outlive this.
  explicit FakeSql(FakeWarehouse& server, FakeSqlOptions options = {},
                   FakeWarehouse* storage = nullptr);
  ~FakeSql();
  FakeSql(const FakeSql&) = delete;
  FakeSql& operator=(const FakeSql&) = delete;

  FakeSqlOptions& options() { return options_; }

  // Whether a token is a live session; by default the configured token.
  void set_token_check(std::function<bool(std::string_view token)> check);

  // Runs a statement as the query route would; the error is the warehouse's
  // message with its code in front ("002003: ...").
  std::optional<FakeResult> run(std::string_view sql, std::string* error = nullptr);

  // The next `polls` polls of a query (and its first answer) say the
  // statement is still running, with `code`.
  void script_pending(int polls, std::string code = "333333");
  // The getResultUrl that pending answers carry; the poll route's path by
  // default. "{id}" is replaced with the query id.
  void set_result_url(std::string url);

  // "table", "view" or nothing, for a three-part name as the SQL writes it.
  std::optional<std::string> object_kind(std::string_view name);
  bool schema_exists(std::string_view two_part_name);

  // Chunk requests: how many were in flight at most, and a wait added to
  // each (to hold many in flight at once).
  std::size_t max_chunks_in_flight() const { return max_in_flight_.load(); }
  void set_chunk_delay(std::chrono::milliseconds delay) { chunk_delay_ = delay; }
  // Holds every chunk request until `count` of them are in flight at once
  // (or 20 seconds have passed), then serves them all: a count the client
  // never reaches shows in max_chunks_in_flight however slow the machine.
  void hold_chunks_until_in_flight(std::size_t count) { hold_count_ = count; }
  // Replace the body of chunk `index` of every later answer.
  void corrupt_chunk(std::size_t index, std::string body);

 private:
  struct Answer {
    std::string json;  // the final answer's body
    // Bodies as served, shared by the answers that reuse them.
    std::shared_ptr<const std::vector<std::string>> chunks;
  };
  Reply on_query(const LoggedRequest& request);
  Reply on_poll(const LoggedRequest& request);
  Reply on_chunk(const LoggedRequest& request);
  bool token_ok(const LoggedRequest& request) const;
  std::string answer_json(const std::string& query_id, const FakeResult& result,
                          std::vector<std::string>& chunks);
  std::string error_json(const std::string& query_id, const std::string& error);

  FakeWarehouse& server_;
  FakeWarehouse& storage_;
  FakeSqlOptions options_;
  sqlite3* db_ = nullptr;

  mutable std::mutex mutex_;
  std::function<bool(std::string_view)> token_check_;
  std::set<std::string> schemas_;  // "DB.SCHEMA"
  std::map<std::string, std::string> cached_;
  std::map<std::string, Answer> answers_;  // by query id
  std::map<std::string, int> pending_;     // polls left, by query id
  int scripted_polls_ = -1;                // none: answers come at once
  std::string scripted_code_ = "333333";
  std::string result_url_;
  std::map<std::size_t, std::string> corrupt_;
  std::size_t next_id_ = 1;

  std::atomic<std::size_t> in_flight_{0};
  std::atomic<std::size_t> max_in_flight_{0};
  std::chrono::milliseconds chunk_delay_{0};
  std::size_t hold_count_ = 0;
  std::mutex hold_mutex_;
  std::condition_variable hold_released_;
  bool holding_over_ = false;
};

// Upper-cases bare parts and joins three-part names into one quoted SQLite
// name; everything else, string literals included, stays as written.
std::string flatten_names(std::string_view sql);

}  // namespace vorn::testing
