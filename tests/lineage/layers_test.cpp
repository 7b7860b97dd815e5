/*
 * Checks how a traced lineage becomes layers. classify_layer picks a layer name from a model's
 * path, build_lineage_document turns a trace_lineage result into layers with signed depths, and
 * write_lineage_document_json writes that document as JSON. document_of runs the trace and the
 * build in that order. shape flattens layers into (depth, type, names) triples that can be
 * compared, and its operator<< lets gtest print a mismatch. Most layer tests use the layered
 * project, which includes an undeclared source table and an edge from a model the project lacks;
 * neither shows up in any layer.
 */
#include "lineage/layers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lineage/document.hpp"
#include "lineage/project.hpp"

namespace vorn {
namespace {

using testing::Project;

// Each case pairs a path with the layer the first holding rule gives. A staging, intermediate or
// marts folder counts only when separators of one kind sit on both sides of it, and the match is
// case-sensitive. A name prefix (stg_, int_, mart_, fct_, dim_) counts only at the very start of
// the path. Staging is tested before marts, so models/staging/marts/x.sql is staging. Every other
// path, the empty one included, is other.
TEST(ClassifyLayer, FirstRuleThatHolds) {
  struct Case {
    const char* path;
    const char* layer;
  };
  const Case cases[] = {
      {"models/staging/stg_a.sql", "staging"},
      {"models\\staging\\stg_a.sql", "staging"},
      {"stg_a.sql", "staging"},
      {"models/stg_a.sql", "other"},  // the prefix counts only at the start of the path
      {"models/Staging/a.sql", "other"},
      {"models/marts/x.sql", "marts"},
      {"models/staging/marts/x.sql", "staging"},
      {"models/intermediate/x.sql", "intermediate"},
      {"models/staging\\x.sql", "other"},  // mixed separators are no folder
      {"int_x.sql", "intermediate"},
      {"mart_x.sql", "marts"},
      {"fct_x.sql", "marts"},
      {"dim_x.sql", "marts"},
      {"staging/x.sql", "other"},  // no separator before the folder
      {"", "other"},
  };
  // Streaming the path after the check names the failing case in the output.
  for (const Case& c : cases) EXPECT_EQ(classify_layer(c.path), c.layer) << c.path;
}

// (depth, layer type, model or source names) of each layer.
struct Shape {
  std::int32_t depth;
  std::string type;
  std::vector<std::string> names;
  // Defaulted equality lets EXPECT_EQ compare whole vectors of shapes.
  bool operator==(const Shape&) const = default;
};
// A layer's models go into names before its sources, and each source is written as source.table,
// so a layer holding both lists its models first.
std::vector<Shape> shape(const std::vector<LineageLayer>& layers) {
  std::vector<Shape> out;
  for (const LineageLayer& l : layers) {
    Shape s{l.depth, l.layer_type, {}};
    for (const LayerModel& m : l.models) s.names.push_back(m.name);
    for (const LayerSource& src : l.sources)
      s.names.push_back(src.source_name + "." + src.table_name);
    out.push_back(std::move(s));
  }
  return out;
}
// Writes a shape as, for example, {-1 staging: stg_a}, so that a failing comparison shows readable
// values.
std::ostream& operator<<(std::ostream& os, const Shape& s) {
  os << "{" << s.depth << " " << s.type << ":";
  for (const std::string& n : s.names) os << " " << n;
  return os << "}";
}

// Runs the trace, records a failed trace, and builds the document from the same manifest. The
// single limit applies to both directions, and content and columns pass straight through as the
// document's two switches.
LineageDocument document_of(const Project& p, const std::string& name, bool up = true,
                            bool down = true, std::optional<std::uint64_t> limit = std::nullopt,
                            bool content = false, bool columns = false) {
  Result<LineageResult> r = trace_lineage(p.manifest(), name,
                                          {.upstream = up,
                                           .downstream = down,
                                           .show_columns = columns,
                                           .upstream_limit = limit,
                                           .downstream_limit = limit});
  EXPECT_TRUE(r);
  return build_lineage_document(p.manifest(), *r, content, columns);
}

Project layered() {
  // raw.orders, raw.zeta -> b, stg_a (staging) -> target; raw.items -> stg_a;
  // target -> a_b, a (marts), b (other) -> far (other).
  Project p;
  // The extra read of raw.undeclared and the edge from ghost give target parents the manifest does
  // not declare. raw.items reaches target only through stg_a, so it sits at depth -2.
  p.source("raw", {"orders", "items", "zeta"})
      .model("target", "models/intermediate/target.sql")
      .model("stg_a", "models/staging/stg_a.sql")
      .model("b", "b.sql")
      .model("a", "models/marts/a.sql")
      .model("a_b", "models/marts/a_b.sql")
      .model("far", "far.sql")
      .reads("raw", "zeta", "target")
      .reads("raw", "orders", "target")
      .ref("stg_a", "target")
      .reads("raw", "items", "stg_a")
      .ref("target", "b")
      .ref("target", "a_b")
      .ref("target", "a")
      .ref("b", "far")
      .ref("a", "far")  // far is reached at 2 twice: listed once
      .reads("raw", "undeclared", "target")
      .edge(p.id("ghost"), p.id("target"));
  return p;
}

// Layers are sorted by depth ascending, then by layer type name. So at -1 source precedes staging,
// and at 1 marts precedes other. Names within a layer come out in name order (a before a_b, orders
// before zeta). far is reached at depth 2 from both a and b but is listed once.
TEST(LineageLayers, OrderedByDepthThenLayer) {
  LineageDocument d = document_of(layered(), "target");
  EXPECT_EQ(shape(d.upstream_layers), (std::vector<Shape>{
                                          {-2, "source", {"raw.items"}},
                                          {-1, "source", {"raw.orders", "raw.zeta"}},
                                          {-1, "staging", {"stg_a"}},
                                      }));
  EXPECT_EQ(shape(d.downstream_layers), (std::vector<Shape>{
                                            {1, "marts", {"a", "a_b"}},
                                            {1, "other", {"b"}},
                                            {2, "other", {"far"}},
                                        }));
}

// Layers are built from the whole graph whatever direction and limit the trace used. With
// downstream off and both limits at 1, the layers still equal the full trace's. The statistics, by
// contrast, report max depths of 1, which makes them differ from the full statistics.
TEST(LineageLayers, IgnoreDirectionAndLimitsWhileStatisticsFollowThem) {
  Project p = layered();
  LineageDocument full = document_of(p, "target");
  LineageDocument limited = document_of(p, "target", true, false, 1);
  EXPECT_EQ(limited.upstream_layers, full.upstream_layers);
  EXPECT_EQ(limited.downstream_layers, full.downstream_layers);
  EXPECT_EQ(limited.statistics.max_downstream_depth, 1u);
  EXPECT_EQ(limited.statistics.max_upstream_depth, 1u);
  EXPECT_NE(limited.statistics, full.statistics);
}

// The target lies on its own cycle. x appears once as a parent at -1 and once as a child at 1, and
// t itself is never placed in a layer.
TEST(LineageLayers, CycleThroughTheTarget) {
  Project p;
  p.model("t").model("x").ref("t", "x").ref("x", "t");
  LineageDocument d = document_of(p, "t");
  EXPECT_EQ(shape(d.upstream_layers), (std::vector<Shape>{{-1, "other", {"x"}}}));
  EXPECT_EQ(shape(d.downstream_layers), (std::vector<Shape>{{1, "other", {"x"}}}));
}

// The target's sql_content is filled either way, from the raw_sql the Project helper writes. Layer
// models get sql_content, columns and column_lineage only when the switches ask for them.
TEST(LineageLayers, ContentAndColumnsOnlyWhenAsked) {
  Project p = layered();
  // Indexing with [] inserts a default column entry, so model a documents one column, id.
  p.manifest().models["a"].columns["id"];
  LineageDocument plain = document_of(p, "target");
  EXPECT_EQ(plain.target_model.sql_content, "select * from target\n");
  for (const LineageLayer& l : plain.downstream_layers) {
    for (const LayerModel& m : l.models) {
      EXPECT_FALSE(m.sql_content);
      EXPECT_FALSE(m.columns);
      EXPECT_FALSE(m.column_lineage);
    }
  }
  LineageDocument wide = document_of(p, "target", true, true, std::nullopt, true, true);
  // Index 0 of the first downstream layer is a, because the marts layer at depth 1 sorts first and
  // a precedes a_b.
  const LayerModel& a = wide.downstream_layers[0].models[0];
  ASSERT_EQ(a.name, "a");
  EXPECT_EQ(a.sql_content, "select * from a\n");
  ASSERT_TRUE(a.columns);
  EXPECT_TRUE(a.columns->contains("id"));
  // Even with columns asked for, a model whose manifest entry has no columns keeps columns empty.
  EXPECT_FALSE(wide.downstream_layers[0].models[1].columns);  // a_b documents none
}

// A model with no edges gets two empty layer lists. The project name still comes from the
// manifest, which Project defaults to shop.
TEST(LineageLayers, ModelWithoutLineage) {
  Project p = layered();
  p.model("alone");
  LineageDocument d = document_of(p, "alone");
  EXPECT_TRUE(d.upstream_layers.empty());
  EXPECT_TRUE(d.downstream_layers.empty());
  EXPECT_EQ(d.model_name, "alone");
  EXPECT_EQ(d.project_name, "shop");
}

// A minimal layer model: only a name and a path under models/.
LayerModel layer_model(std::string name) {
  LayerModel m;
  m.name = std::move(name);
  m.path = "models/" + m.name + ".sql";
  return m;
}

// Pins the JSON layout: two-space indent and keys in a fixed order. Optional members vanish when
// absent: a source column without a model drops model, an entry without an expression drops it, a
// layer omits whichever of models or sources it lacks, and a source keeps only its two names.
// config, dependencies with four empty lists and all seven statistics always appear. é is written
// unescaped.
TEST(LineageDocumentJson, PresenceRules) {
  LineageDocument d;
  d.model_name = "m";
  d.project_name = "p";
  d.target_model.name = "m";
  d.target_model.path = "m.sql";
  d.target_model.sql_content = "select \"é\"\n";
  d.target_model.column_lineage = std::vector<ColumnLineageEntry>{
      {"id", {{std::nullopt, "id"}, {"o", "key"}}, "o.key"},
      {"n", {}, std::nullopt},
  };
  LayerModel up = layer_model("u");
  up.config["materialized"] = JsonValue("table");
  up.columns = NameMap<ColumnInfo>{{"c", ColumnInfo{"", {"unique"}, {}}}};
  d.upstream_layers.push_back(LineageLayer{-1, "staging", {up}, {}});
  d.downstream_layers.push_back(
      LineageLayer{1, "source", {}, {LayerSource{"raw", "t", std::nullopt, std::nullopt, ""}}});
  d.yml_files["schema.yml"] = JsonValue(true);
  // Statistics are written as stored, so total_yml_files stays 0 even though yml_files holds one
  // entry.
  d.statistics.total_upstream_models = 1;

  EXPECT_EQ(write_lineage_document_json(d), R"({
  "model_name": "m",
  "project_name": "p",
  "target_model": {
    "name": "m",
    "path": "m.sql",
    "sql_content": "select \"é\"\n",
    "config": {},
    "dependencies": {
      "refs": [],
      "sources": [],
      "macros": [],
      "vars": []
    },
    "column_lineage": [
      {
        "output_column": "id",
        "source_columns": [
          {
            "column": "id"
          },
          {
            "model": "o",
            "column": "key"
          }
        ],
        "expression": "o.key"
      },
      {
        "output_column": "n",
        "source_columns": []
      }
    ]
  },
  "upstream_layers": [
    {
      "depth": -1,
      "layer_type": "staging",
      "models": [
        {
          "name": "u",
          "path": "models/u.sql",
          "config": {
            "materialized": "table"
          },
          "dependencies": {
            "refs": [],
            "sources": [],
            "macros": [],
            "vars": []
          },
          "columns": {
            "c": {
              "description": "",
              "tests": [
                "unique"
              ],
              "tags": []
            }
          }
        }
      ]
    }
  ],
  "downstream_layers": [
    {
      "depth": 1,
      "layer_type": "source",
      "sources": [
        {
          "source_name": "raw",
          "table_name": "t"
        }
      ]
    }
  ],
  "yml_files": {
    "schema.yml": true
  },
  "statistics": {
    "total_upstream_models": 1,
    "total_upstream_sources": 0,
    "total_downstream_models": 0,
    "max_upstream_depth": 0,
    "max_downstream_depth": 0,
    "total_yml_files": 0,
    "total_macros": 0
  }
})");
}

}  // namespace
}  // namespace vorn
