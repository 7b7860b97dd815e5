// The impact analysis alone, on graphs built in memory.
//
//   bench_impact chain [N]    N models (default 5,000), each reading the one
//                             before; the change is at the head, so every
//                             model is affected and counts all below it
//   bench_impact random [N]   N models (default 20,000), each reading one to
//                             three random earlier models, with one edge in
//                             fifty pointing back (cycles); the change is at
//                             the first model
//
// Prints the number of affected models and the median of seven runs of
// analyze_impact (the graph is built inside each run, as the command does).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "impact/impact.hpp"

namespace {

using vorn::TarqManifest;

std::string name_of(std::size_t i) {
  return "model_" + std::to_string(i);
}

TarqManifest base(std::size_t n) {
  TarqManifest m;
  m.project_name = "bench";
  const char* folders[] = {"models/staging/", "models/intermediate/", "models/marts/"};
  for (std::size_t i = 0; i < n; ++i) {
    vorn::ModelInfo model;
    model.name = name_of(i);
    model.path = std::string(folders[i * 3 / n]) + model.name + ".sql";
    if (i % 3 == 0) model.config["materialized"] = vorn::JsonValue("table");
    model.columns["id"].tests = {"unique", "not_null"};
    m.models[model.name] = std::move(model);
  }
  return m;
}

void edge(TarqManifest& m, std::size_t from, std::size_t to) {
  m.lineage.edges.push_back({vorn::model_node_id("bench", name_of(from)),
                             vorn::model_node_id("bench", name_of(to)), "ref"});
}

TarqManifest chain(std::size_t n) {
  TarqManifest m = base(n);
  for (std::size_t i = 1; i < n; ++i) edge(m, i - 1, i);
  return m;
}

TarqManifest random_graph(std::size_t n) {
  TarqManifest m = base(n);
  std::mt19937_64 rng(12);
  for (std::size_t i = 1; i < n; ++i) {
    std::size_t refs = 1 + rng() % 3;
    for (std::size_t r = 0; r < refs; ++r) edge(m, rng() % i, i);
    if (rng() % 50 == 0) edge(m, i, rng() % i);  // a cycle
  }
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || (std::strcmp(argv[1], "chain") != 0 && std::strcmp(argv[1], "random") != 0)) {
    std::fprintf(stderr, "usage: bench_impact chain|random [N]\n");
    return 2;
  }
  const bool is_chain = std::strcmp(argv[1], "chain") == 0;
  const std::size_t n = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : (is_chain ? 5000 : 20000);
  const TarqManifest m = is_chain ? chain(n) : random_graph(n);

  std::vector<double> times;
  std::size_t affected = 0;
  for (int run = 0; run < 7; ++run) {
    auto start = std::chrono::steady_clock::now();
    auto report = vorn::analyze_impact(m, name_of(0), std::nullopt, std::nullopt, std::nullopt);
    times.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!report) {
      std::fprintf(stderr, "%s\n", report.error().message().c_str());
      return 1;
    }
    affected = report->total_affected;
  }
  std::sort(times.begin(), times.end());
  std::printf("%-6s %6zu models %6zu affected %8.4f s (median of 7)\n", argv[1], n, affected,
              times[times.size() / 2]);
  return 0;
}
