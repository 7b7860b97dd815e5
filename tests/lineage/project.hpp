#pragma once

// A manifest written by hand for the lineage tests: models, sources and
// macros, and the edges between their identifiers, exactly as a test names
// them (so a test can add identifiers the scan would never write).

#include <string>
#include <utility>
#include <vector>

#include "records/records.hpp"

namespace vorn::testing {

class Project {
 public:
  explicit Project(std::string name = "shop") { manifest_.project_name = std::move(name); }

  // A model at `path` (default models/<name>.sql) calling `macros`.
  Project& model(const std::string& name, std::string path = {},
                 std::vector<std::string> macros = {}) {
    ModelInfo& m = manifest_.models[name];
    m.name = name;
    m.path = path.empty() ? "models/" + name + ".sql" : std::move(path);
    m.raw_sql = "select * from " + name + "\n";
    m.macros = std::move(macros);
    return *this;
  }
  Project& source(const std::string& source, const std::vector<std::string>& tables) {
    SourceInfo& s = manifest_.sources[source];
    s.name = source;
    for (const std::string& t : tables) s.tables[t].name = t;
    return *this;
  }
  Project& macro(const std::string& name) {
    manifest_.macros[name].name = name;
    manifest_.macros[name].path = "macros/" + name + ".sql";
    return *this;
  }
  // parent -> child, between two models of this project.
  Project& ref(const std::string& parent, const std::string& child) {
    manifest_.models[child].refs.push_back(parent);
    return edge(id(parent), id(child));
  }
  // source.table -> child.
  Project& reads(const std::string& source, const std::string& table, const std::string& child) {
    manifest_.models[child].sources.emplace_back(source, table);
    return edge(source_node_id(manifest_.project_name, source, table), id(child));
  }
  Project& edge(std::string from, std::string to) {
    manifest_.lineage.edges.push_back({std::move(from), std::move(to), "ref"});
    return *this;
  }
  std::string id(const std::string& model) const {
    return model_node_id(manifest_.project_name, model);
  }

  const TarqManifest& manifest() const { return manifest_; }
  TarqManifest& manifest() { return manifest_; }

 private:
  TarqManifest manifest_;
};

// The worked example: raw.orders -> stg_orders -> orders -> report.
inline Project worked_example() {
  Project p;
  p.model("stg_orders", "models/staging/stg_orders.sql", {"cents"})
      .model("orders", "models/marts/orders.sql", {"cents", "undefined_macro"})
      .model("report", "report.sql", {"fmt"})
      .source("raw", {"orders"})
      .macro("cents")
      .macro("fmt")
      .reads("raw", "orders", "stg_orders")
      .ref("stg_orders", "orders")
      .ref("orders", "report");
  return p;
}

}  // namespace vorn::testing
