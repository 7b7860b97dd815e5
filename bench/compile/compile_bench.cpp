// Compiling every model of a project, as `run` does, on the worker pool.
//
//   bench_compile PROJECT [--rounds N] [--per-model]
//   bench_compile PROJECT --show MODEL    print one model's compiled SQL
//
// Loads PROJECT/target/vorn_manifest.json (left by `vorn build`), then
// compiles every model N times (default 5) on the worker pool with the macro
// patterns prepared once for the run; with --per-model each compilation
// prepares its own patterns instead. Prints the load time, the median
// compile time and the size of the compiled SQL.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/worker_pool.hpp"
#include "compiler/sql_compiler.hpp"
#include "manifest/manifest_file.hpp"

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_compile PROJECT [--rounds N] [--per-model]\n");
    return 2;
  }
  int rounds = 5;
  bool per_model = false;
  const char* show = nullptr;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--per-model") == 0) {
      per_model = true;
    } else if (std::strcmp(argv[i], "--show") == 0 && i + 1 < argc) {
      show = argv[++i];
    }
  }

  const double t0 = now();
  auto manifest = vorn::load_manifest(argv[1]);
  if (!manifest) {
    std::fprintf(stderr, "Error: %s\n", manifest.error().message().c_str());
    return 1;
  }
  const double loaded = now() - t0;
  if (show != nullptr) {
    const auto it = manifest->models.find(show);
    if (it == manifest->models.end()) {
      std::fprintf(stderr, "Error: no model %s\n", show);
      return 1;
    }
    std::fputs(vorn::compile_sql(it->second, *manifest).c_str(), stdout);
    return 0;
  }
  std::vector<const vorn::ModelInfo*> models;
  models.reserve(manifest->models.size());
  for (const auto& [name, model] : manifest->models) models.push_back(&model);

  std::vector<double> times;
  std::size_t bytes = 0;
  for (int r = 0; r < rounds; ++r) {
    const double start = now();
    // Patterns are prepared once per run, inside the timed work.
    vorn::MacroPatterns patterns(manifest->macros);
    const auto compiled = vorn::parallel_map(models, [&](const vorn::ModelInfo* m) {
      return per_model ? vorn::compile_sql(*m, *manifest)
                       : vorn::compile_sql(*m, *manifest, patterns);
    });
    times.push_back(now() - start);
    bytes = 0;
    for (const std::string& sql : compiled) bytes += sql.size();
  }
  std::sort(times.begin(), times.end());
  std::printf(
      "models %zu  load %.4f s  compile median %.4f s (min %.4f, %d rounds, %zu threads%s)  "
      "compiled %.1f MB\n",
      models.size(), loaded, times[times.size() / 2], times.front(), rounds,
      vorn::WorkerPool::global().size(), per_model ? ", per-model patterns" : "",
      static_cast<double>(bytes) / 1e6);
  return 0;
}
