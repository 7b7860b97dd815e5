// The execution driver against a warehouse whose every statement takes the
// same time, beside the ideal schedule of that work.
//
//   bench_execution [--models N] [--levels L] [--threads T] [--latency-ms MS] [--runs R]
//
// Defaults: 500 models in 10 levels of 50, 8 threads (8 connections), 20 ms
// per statement, 5 runs. Each model of a level refers to one model of the
// level below, so the driver finds the same levels. The ideal is
// levels x ceil(level size / threads) x latency: every connection busy for
// the whole of every level. The schema statement runs without latency, so
// both figures cover the same statements. Prints the median wall time of the
// driver and its ratio to the ideal (target: at most 1.1x).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/output.hpp"
#include "base/worker_pool.hpp"
#include "execution/connection_pool.hpp"
#include "execution/run_task.hpp"

namespace {

class SleepingAdapter final : public vorn::WarehouseAdapter {
 public:
  explicit SleepingAdapter(std::chrono::microseconds latency) : latency_(latency) {}

  vorn::Result<vorn::QueryResult> execute(std::string_view sql, bool) override {
    if (!sql.starts_with("CREATE SCHEMA")) std::this_thread::sleep_for(latency_);
    vorn::QueryResult r;
    r.message = "SUCCESS 0";
    return r;
  }
  vorn::Result<std::optional<vorn::Relation>> get_relation(std::string_view, std::string_view,
                                                           std::string_view) override {
    return std::optional<vorn::Relation>();
  }
  vorn::Status create_schema(std::string_view database, std::string_view schema) override {
    auto done = execute(fmt::format("CREATE SCHEMA IF NOT EXISTS {}.{}", database, schema), false);
    if (!done) return std::unexpected(done.error());
    return {};
  }
  bool is_connected() const override { return true; }
  const std::string& database() const override { return database_; }
  const std::string& schema() const override { return schema_; }

 private:
  std::chrono::microseconds latency_;
  std::string database_ = "BENCH";
  std::string schema_ = "PUBLIC";
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t models = 500, levels = 10, threads = 8, runs = 5;
  double latency_ms = 20;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    const double value = std::atof(argv[i + 1]);
    if (flag == "--models") models = static_cast<std::size_t>(value);
    if (flag == "--levels") levels = static_cast<std::size_t>(value);
    if (flag == "--threads") threads = static_cast<std::size_t>(value);
    if (flag == "--latency-ms") latency_ms = value;
    if (flag == "--runs") runs = static_cast<std::size_t>(value);
  }
  if (models == 0 || levels == 0 || threads == 0 || models % levels != 0) {
    std::fprintf(stderr, "bench_execution: models must be a positive multiple of levels\n");
    return 2;
  }
  const std::size_t per_level = models / levels;

  vorn::TarqManifest manifest;
  manifest.project_name = "bench";
  std::vector<std::string> ordered;
  for (std::size_t level = 0; level < levels; ++level) {
    for (std::size_t i = 0; i < per_level; ++i) {
      vorn::ModelInfo m;
      m.name = fmt::format("m_{}_{}", level, i);
      m.path = "models/" + m.name + ".sql";
      if (level == 0) {
        m.raw_sql = "select 1 as id";
      } else {
        const std::string up = fmt::format("m_{}_{}", level - 1, i);
        m.raw_sql = fmt::format("select id from {{{{ ref('{}') }}}}", up);
        m.refs = {up};
      }
      ordered.push_back(m.name);
      manifest.models.emplace(m.name, std::move(m));
    }
  }

  const auto latency = std::chrono::microseconds(static_cast<long>(latency_ms * 1000));
  vorn::WorkerPool::set_size(threads);
  std::vector<double> times;
  for (std::size_t r = 0; r < runs; ++r) {
    std::vector<std::unique_ptr<vorn::WarehouseAdapter>> connections;
    for (std::size_t i = 0; i < threads; ++i) {
      connections.push_back(std::make_unique<SleepingAdapter>(latency));
    }
    const vorn::RunContext context{"BENCH", "PUBLIC", threads, manifest,
                                   *vorn::ConnectionPool::create(std::move(connections))};
    vorn::out().capture(true);  // the driver's lines are not the point here
    const auto start = std::chrono::steady_clock::now();
    auto results = vorn::execute_models(context, ordered);
    const double elapsed = seconds_since(start);
    vorn::out().capture(false);
    if (!results || results->size() != models) {
      std::fprintf(stderr, "bench_execution: the run failed\n");
      return 1;
    }
    times.push_back(elapsed);
  }
  std::sort(times.begin(), times.end());
  const double median = times[times.size() / 2];
  const double ideal = static_cast<double>(levels) *
                       std::ceil(static_cast<double>(per_level) / static_cast<double>(threads)) *
                       latency_ms / 1000.0;
  std::printf("%zu models in %zu levels, %zu threads, %.1f ms per statement; median of %zu runs\n",
              models, levels, threads, latency_ms, runs);
  std::printf("ideal  %8.3f s  (levels x ceil(level size / threads) x latency)\n", ideal);
  std::printf("driver %8.3f s  %5.3fx ideal   (target <= 1.1x)\n", median, median / ideal);
  return 0;
}
