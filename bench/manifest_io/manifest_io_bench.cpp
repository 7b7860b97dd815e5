// Manifest save and load speed, beside a bare walk of the same file.
//
//   bench_manifest_io save DIR   build a 10,000-model manifest, save it under DIR
//   bench_manifest_io load DIR   load DIR/target/vorn_manifest.json as vorn does
//   bench_manifest_io walk DIR   read the file and visit every value, nothing kept
//   bench_manifest_io writer DIR the writer alone, warm, into memory (for profiling)
//
// The save step also times the writer into memory (with the worker pool,
// then on one thread) and the file write alone.
//   bench_manifest_io touch DIR  reading every text of the records once: the
//                                floor under the writer
//
// Each prints one line "<step> <MB> MB <seconds> s <MB/s> MB/s". Run every
// step in a fresh process (run.sh does) so that each pays what a command pays.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/json_reader.hpp"
#include "json_walk.hpp"
#include "manifest/manifest_file.hpp"
#include "manifest/manifest_json.hpp"
#include "support/manifest_text.hpp"

namespace {

using vorn::TarqManifest;
namespace fs = std::filesystem;

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void report(const char* step, std::size_t bytes, double seconds) {
  const double mb = static_cast<double>(bytes) / 1e6;
  std::printf("%-10s %8.1f MB %8.4f s %8.0f MB/s\n", step, mb, seconds, mb / seconds);
}

std::string sql_body(int i) {
  std::string s =
      "{{ config(materialized='table') }}\n\nwith source as (\n  select * from {{ ref('stg_" +
      std::to_string(i) + "') }}\n),\n";
  for (int c = 0; c < 24; ++c) {
    s += "  \"column_" + std::to_string(c) + "\" as col_" + std::to_string(c) + ",\t-- note\n";
  }
  s += "select * from source where amount > 0.5 and note <> 'caf\xc3\xa9'\n";
  return s;
}

TarqManifest make_manifest(int models, int tests_per_model) {
  TarqManifest m;
  m.version = "1.0";
  m.generated_at = 1765800000;
  m.project_path = "bench_project";
  m.project_name = "bench";
  for (int s = 0; s < 50; ++s) {
    vorn::SourceInfo src;
    src.name = "source_" + std::to_string(s);
    src.database = "raw";
    src.schema = "landing";
    src.description = "Source number " + std::to_string(s);
    for (int t = 0; t < 10; ++t) {
      vorn::SourceTable tab;
      tab.name = "table_" + std::to_string(t);
      tab.identifier = tab.name;
      tab.description = "A landing table";
      src.tables[tab.name] = tab;
      m.lineage.nodes[vorn::source_node_id(m.project_name, src.name, tab.name)] = vorn::LineageNode{
          "source", tab.name,
          vorn::JsonValue(vorn::JsonValue::Object{{"source", vorn::JsonValue(src.name)},
                                                  {"table", vorn::JsonValue(tab.name)}})};
    }
    m.sources[src.name] = src;
  }
  for (int k = 0; k < 200; ++k) {
    vorn::MacroInfo mac;
    mac.name = "macro_" + std::to_string(k);
    mac.path = "macros/" + mac.name + ".sql";
    mac.params = "column_name, precision=2";
    mac.body = "round({{ column_name }} / 100.0, {{ precision }})";
    mac.calls_macros = {"helper"};
    m.macros[mac.name] = mac;
  }
  for (int i = 0; i < models; ++i) {
    vorn::ModelInfo x;
    x.name = "model_" + std::to_string(i);
    x.path = "models/marts/" + x.name + ".sql";
    x.raw_sql = sql_body(i);
    x.refs = {"stg_" + std::to_string(i), "model_" + std::to_string(i / 2)};
    x.sources = {{"source_" + std::to_string(i % 50), "table_" + std::to_string(i % 10)}};
    x.macros = {"macro_" + std::to_string(i % 200)};
    x.config["materialized"] = vorn::JsonValue("table");
    x.config["tags"] = vorn::JsonValue(vorn::JsonValue::Array{vorn::JsonValue("nightly")});
    x.config["threshold"] = vorn::JsonValue(0.25);
    x.description = "Model number " + std::to_string(i) + " of the benchmark project.";
    for (int c = 0; c < 5; ++c) {
      x.columns["col_" + std::to_string(c)] =
          vorn::ColumnInfo{"Column " + std::to_string(c), {}, {}};
    }
    for (const auto& r : x.refs) x.depends_on.models.push_back(vorn::model_node_id("bench", r));
    x.depends_on.sources = {vorn::source_node_id("bench", x.sources[0].first, x.sources[0].second)};
    x.depends_on.macros = {vorn::macro_node_id("bench", x.macros[0])};
    x.database = "analytics";
    x.schema = "marts";
    x.alias = x.name;
    for (int t = 0; t < tests_per_model; ++t) {
      vorn::TestInfo test;
      const std::string column = "col_" + std::to_string(t % 5);
      const std::string kind = t < 5 ? "not_null" : "unique";
      test.name = vorn::model_test_id("bench", x.name, column, kind);
      test.path = "models/marts/schema.yml";
      test.type = vorn::TestType::Generic;
      test.target.model = x.name;
      test.target.column = column;
      test.test_metadata.test_name = kind;
      test.test_metadata.config["severity"] = vorn::JsonValue("error");
      test.depends_on.models = {vorn::model_node_id("bench", x.name)};
      m.tests[test.name] = test;
    }
    const std::string id = vorn::model_node_id("bench", x.name);
    m.lineage.nodes[id] = vorn::LineageNode{
        "model", x.name,
        vorn::JsonValue(vorn::JsonValue::Object{{"path", vorn::JsonValue(x.path)}})};
    for (const auto& r : x.refs) {
      m.lineage.edges.push_back({vorn::model_node_id("bench", r), id, "ref"});
    }
    m.lineage.edges.push_back({x.depends_on.sources[0], id, "source"});
    m.file_hashes[x.path] = "0123456789abcdef0123456789abcdef";
    m.models[x.name] = std::move(x);
  }
  m.stats = {static_cast<std::uint64_t>(models), 500, 200, m.tests.size(), 1234};
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s save|load|walk DIR\n", argv[0]);
    return 2;
  }
  const std::string step = argv[1];
  const fs::path dir = argv[2];
  const fs::path file = dir / "target" / "vorn_manifest.json";
  if (step == "save") {
    const TarqManifest m = make_manifest(10000, 10);
    // The first save is the one a command makes; later ones show how much
    // of it the fresh process's first touches of memory cost.
    std::size_t size = 0;
    for (int round = 0; round < 3; ++round) {
      const double t0 = now();
      auto s = vorn::save_manifest(dir, m, false);
      const double t1 = now();
      if (!s) {
        std::fprintf(stderr, "%s\n", s.error().message().c_str());
        return 1;
      }
      size = fs::file_size(file);
      report(round == 0 ? "save" : "save again", size, t1 - t0);
    }
    // The writer alone, into a buffer whose pages are already there.
    vorn::JsonWriter w(vorn::JsonWriter::Style::Pretty, vorn::estimate_manifest_size(m));
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
      w.clear();
      const double t0 = now();
      vorn::write_manifest(w, m);
      best = std::min(best, now() - t0);
    }
    report("writer", w.view().size(), best);
    // The same on this thread alone: the serialiser's own speed.
    vorn::ManifestWriteOptions one_thread;
    one_thread.parallel = false;
    best = 1e9;
    for (int round = 0; round < 5; ++round) {
      w.clear();
      const double t0 = now();
      vorn::write_manifest(w, m, one_thread);
      best = std::min(best, now() - t0);
    }
    report("writer 1t", w.view().size(), best);
    best = 1e9;
    for (int round = 0; round < 3; ++round) {
      const double t0 = now();
      if (!vorn::replace_file(file, w.view())) return 1;
      best = std::min(best, now() - t0);
    }
    report("file write", w.view().size(), best);
    std::printf("models %zu tests %zu\n", m.models.size(), m.tests.size());
    return 0;
  }
  if (step == "touch") {  // the floor: reading every text of the records once
    const TarqManifest m = make_manifest(10000, 10);
    for (int round = 0; round < 5; ++round) {
      const double t0 = now();
      std::uint64_t sum = 0;
      auto text = [&](const std::string& s) {
        for (char c : s) sum += static_cast<unsigned char>(c);
      };
      auto list = [&](const std::vector<std::string>& v) {
        for (const auto& s : v) text(s);
      };
      for (const auto& [k, x] : m.models) {
        text(k), text(x.name), text(x.path), text(x.raw_sql), list(x.refs), text(x.description);
        list(x.depends_on.models), list(x.depends_on.sources), list(x.depends_on.macros);
        for (const auto& [c, ci] : x.columns) text(c), text(ci.description);
        for (const auto& [c, v] : x.config) text(c);
      }
      for (const auto& [k, t] : m.tests) {
        text(k), text(t.name), text(t.path), text(*t.target.model), text(*t.target.column);
        text(*t.test_metadata.test_name), list(t.depends_on.models);
        for (const auto& [c, v] : t.test_metadata.config) text(c), text(*v.as_string());
      }
      for (const auto& [k, n] : m.lineage.nodes) text(k), text(n.name), text(n.type);
      for (const auto& e : m.lineage.edges) text(e.from), text(e.to), text(e.type);
      for (const auto& [k, h] : m.file_hashes) text(k), text(h);
      std::printf("touch %.4f s (%llu)\n", now() - t0, static_cast<unsigned long long>(sum));
    }
    return 0;
  }
  if (step == "writer") {  // for profiling the writer alone
    const TarqManifest m = make_manifest(10000, 10);
    vorn::JsonWriter w(vorn::JsonWriter::Style::Pretty, vorn::estimate_manifest_size(m));
    for (int round = 0; round < 20; ++round) {
      w.clear();
      const double t0 = now();
      vorn::write_manifest(w, m);
      if (round % 5 == 0) report("writer", w.view().size(), now() - t0);
    }
    return 0;
  }
  if (step == "load") {
    const double t0 = now();
    auto m = vorn::load_manifest(dir);
    const double t1 = now();
    if (!m) {
      std::fprintf(stderr, "%s\n", m.error().message().c_str());
      return 1;
    }
    report("load", fs::file_size(file), t1 - t0);
    return m->models.size() == 10000 ? 0 : 1;
  }
  if (step == "walk") {
    const double t0 = now();
    // Read as the load reads it: the floor must not pay more for the bytes.
    auto text = vorn::json_parallel_available() ? vorn::read_json_file_in_parallel(file)
                                                : vorn::read_json_file(file);
    if (!text) return 1;
    simdjson::ondemand::parser parser;
    simdjson::ondemand::document doc;
    if (parser.iterate(text->data(), text->size(), text->capacity()).get(doc)) return 1;
    simdjson::ondemand::value top;
    vorn::bench::Walk walk;
    if (doc.get_value().get(top) || !walk.value(top)) return 1;
    const double t1 = now();
    report("bare walk", text->size(), t1 - t0);
    return walk.numbers > 0 ? 0 : 1;
  }
  std::fprintf(stderr, "unknown step %s\n", step.c_str());
  return 2;
}
