#pragma once

// An in-process stand-in for the warehouse: connections that record every
// statement, take a fixed time per statement, count how many run at once,
// and fail the statements a test names. Shared by the execution and command
// tests.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "adapters/warehouse_adapter.hpp"

namespace vorn::testing {

struct InProcessWarehouse {
  // A statement that contains one of these texts fails.
  std::vector<std::string> fail_when_contains;
  // A statement that contains this text throws instead of failing.
  std::string throw_when_contains;
  // Every statement takes this long (a sleep, not a busy wait).
  std::chrono::milliseconds latency{0};
  // When set, a statement waits (up to a second) until this many run at
  // once, so a test sees the full concurrency however busy the machine is.
  int gather = 0;
  // Rows reported by each successful statement.
  std::uint64_t rows = 0;

  std::mutex mutex;
  std::vector<std::string> statements;  // in the order they started
  struct Span {
    std::string sql;
    std::chrono::steady_clock::time_point start, end;
  };
  std::vector<Span> spans;
  std::atomic<int> running{0};
  std::atomic<int> max_running{0};
  std::atomic<int> open_connections{0};

  // Statements block here while `held` is set.
  bool held = false;
  std::condition_variable released;
  void release() {
    {
      std::lock_guard lock(mutex);
      held = false;
    }
    released.notify_all();
  }
};

class FakeAdapter final : public WarehouseAdapter {
 public:
  FakeAdapter(std::shared_ptr<InProcessWarehouse> warehouse, std::string database,
              std::string schema)
      : warehouse_(std::move(warehouse)),
        database_(std::move(database)),
        schema_(std::move(schema)) {
    ++warehouse_->open_connections;
  }
  ~FakeAdapter() override { --warehouse_->open_connections; }

  Result<QueryResult> execute(std::string_view sql, bool fetch) override {
    InProcessWarehouse& w = *warehouse_;
    const auto start = std::chrono::steady_clock::now();
    {
      std::unique_lock lock(w.mutex);
      w.statements.emplace_back(sql);
      w.released.wait(lock, [&] { return !w.held; });
    }
    {
      std::unique_lock lock(w.mutex);
      const int now_running = ++w.running;
      w.max_running = std::max(w.max_running.load(), now_running);
      w.released.notify_all();
      if (w.gather > 0) {
        w.released.wait_for(lock, std::chrono::seconds(1), [&] { return w.running >= w.gather; });
      }
    }
    if (w.latency.count() > 0) std::this_thread::sleep_for(w.latency);
    --w.running;
    {
      std::lock_guard lock(w.mutex);
      w.spans.push_back({std::string(sql), start, std::chrono::steady_clock::now()});
    }
    if (!w.throw_when_contains.empty() && sql.find(w.throw_when_contains) != sql.npos) {
      throw std::runtime_error("fake warehouse connection dropped");
    }
    for (const std::string& text : w.fail_when_contains) {
      if (sql.find(text) != std::string_view::npos) {
        return std::unexpected(Error("Failed to execute SQL", {"SQL compilation error"}));
      }
    }
    QueryResult result;
    result.row_count = w.rows;
    result.message = fmt::format("SUCCESS {}", w.rows);
    (void)fetch;
    return result;
  }

  Result<std::optional<Relation>> get_relation(std::string_view, std::string_view,
                                               std::string_view) override {
    return std::optional<Relation>();
  }

  Status create_schema(std::string_view database, std::string_view schema) override {
    Result<QueryResult> done =
        execute(fmt::format("CREATE SCHEMA IF NOT EXISTS {}.{}", quote_identifier(database),
                            quote_identifier(schema)),
                false);
    if (!done) return std::unexpected(std::move(done.error()));
    return {};
  }

  bool is_connected() const override { return true; }
  const std::string& database() const override { return database_; }
  const std::string& schema() const override { return schema_; }

 private:
  std::shared_ptr<InProcessWarehouse> warehouse_;
  std::string database_;
  std::string schema_;
};

// `n` connections to `warehouse`.
inline std::vector<std::unique_ptr<WarehouseAdapter>> fake_connections(
    const std::shared_ptr<InProcessWarehouse>& warehouse, std::size_t n,
    const std::string& database = "DB", const std::string& schema = "PUBLIC") {
  std::vector<std::unique_ptr<WarehouseAdapter>> out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(std::make_unique<FakeAdapter>(warehouse, database, schema));
  }
  return out;
}

// CPU time of the whole process so far, in seconds.
inline double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace vorn::testing
