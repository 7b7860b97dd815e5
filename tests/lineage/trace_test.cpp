/*
 * Checks trace_lineage and the node-identifier helpers it uses. trace_lineage resolves a typed
 * model name in a manifest, walks lineage edges up and down, and fills a LineageResult with
 * models, sources, macros and statistics. trace runs one trace with separate limits per direction
 * and returns an empty result on failure, so the failure is reported once and later checks simply
 * mismatch. keys lists a map's keys in iteration order. Most cases use the worked example
 * raw.orders -> stg_orders -> orders -> report.
 */
#include "lineage/trace.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lineage/project.hpp"

namespace vorn {
namespace {

using testing::Project;
using testing::worked_example;

template <typename Map>
std::vector<std::string> keys(const Map& map) {
  std::vector<std::string> out;
  for (const auto& [key, value] : map) out.push_back(key);
  return out;
}

using Names = std::vector<std::string>;

LineageResult trace(const Project& p, const std::string& name, bool up = true, bool down = true,
                    std::optional<std::uint64_t> up_limit = std::nullopt,
                    std::optional<std::uint64_t> down_limit = std::nullopt) {
  Result<LineageResult> r = trace_lineage(p.manifest(), name,
                                          {.upstream = up,
                                           .downstream = down,
                                           .upstream_limit = up_limit,
                                           .downstream_limit = down_limit});
  EXPECT_TRUE(r) << r.error().message();
  return r ? *r : LineageResult{};
}

// Tracing orders lists stg_orders upstream, report downstream, and raw with its orders table.
// Macros come from the target and the listed models: cents from stg_orders and orders, fmt from
// report. The statistics in field order are 1 model up, 1 source, 1 model down, max depths 2 and
// 1, 0 yml files and 2 macros. The source sits at depth 2, behind stg_orders.
TEST(TraceLineage, WorkedExample) {
  LineageResult r = trace(worked_example(), "orders");
  EXPECT_EQ(r.model_name, "orders");
  EXPECT_EQ(r.project_name, "shop");
  EXPECT_EQ(keys(r.upstream_models), Names{"stg_orders"});
  ASSERT_EQ(keys(r.upstream_sources), Names{"raw"});
  EXPECT_EQ(r.upstream_sources["raw"].tables, (std::set<std::string, std::less<>>{"orders"}));
  EXPECT_EQ(keys(r.downstream_models), Names{"report"});
  // The target calls a macro the project does not define: neither listed
  // nor counted.
  EXPECT_EQ(keys(r.macros), (Names{"cents", "fmt"}));
  EXPECT_EQ(r.statistics, (LineageStatistics{1, 1, 1, 2, 1, 0, 2}));
  EXPECT_TRUE(r.yml_files.empty());

  EXPECT_EQ(r.target.name, "orders");
  EXPECT_EQ(r.target.path, "models/marts/orders.sql");
  EXPECT_EQ(r.target.dependencies.refs, Names{"stg_orders"});
  EXPECT_FALSE(r.target.columns);
  EXPECT_FALSE(r.target.column_lineage);
  EXPECT_EQ(r.upstream_models["stg_orders"].dependencies.sources,
            (std::vector<TextPair>{{"raw", "orders"}}));
}

// Each limit cuts its walk after that many steps. An upstream limit of 1 keeps stg_orders but not
// raw at depth 2, so max up is 1 and no source is counted. Limits of 0 and 0 keep nothing. A limit
// of 2 reaches raw. A missing limit means no cut, so report still counts at 1.
TEST(TraceLineage, DepthLimits) {
  struct Case {
    std::optional<std::uint64_t> up, down;
    Names upstream_models, upstream_sources, downstream_models;
    std::uint64_t max_up, max_down, sources;
  };
  const Case cases[] = {
      {1, std::nullopt, {"stg_orders"}, {}, {"report"}, 1, 1, 0},
      {0, 0, {}, {}, {}, 0, 0, 0},
      {2, 1, {"stg_orders"}, {"raw"}, {"report"}, 2, 1, 1},
  };
  for (const Case& c : cases) {
    LineageResult r = trace(worked_example(), "orders", true, true, c.up, c.down);
    EXPECT_EQ(keys(r.upstream_models), c.upstream_models);
    EXPECT_EQ(keys(r.upstream_sources), c.upstream_sources);
    EXPECT_EQ(keys(r.downstream_models), c.downstream_models);
    EXPECT_EQ(r.statistics.max_upstream_depth, c.max_up);
    EXPECT_EQ(r.statistics.max_downstream_depth, c.max_down);
    EXPECT_EQ(r.statistics.total_upstream_sources, c.sources);
  }
}

// a is reached directly and through b, and it is recorded at its least distance, 1. From a, both b
// and c are children at 1.
TEST(TraceLineage, LeastDepthInADiamond) {
  // a -> b -> c and a -> c: a is reached at 1, not 2.
  Project p;
  p.model("a").model("b").model("c").ref("a", "b").ref("b", "c").ref("a", "c");
  LineageResult r = trace(p, "c");
  EXPECT_EQ(keys(r.upstream_models), (Names{"a", "b"}));
  EXPECT_EQ(r.statistics.max_upstream_depth, 1u);
  EXPECT_EQ(trace(p, "a").statistics.max_downstream_depth, 1u);
}

// In a two-model cycle the walk comes back to a but never lists it. b is both a parent and a child
// at depth 1.
TEST(TraceLineage, CycleNeverListsTheTarget) {
  Project p;
  p.model("a").model("b").ref("a", "b").ref("b", "a");
  LineageResult r = trace(p, "a");
  EXPECT_EQ(keys(r.upstream_models), Names{"b"});
  EXPECT_EQ(keys(r.downstream_models), Names{"b"});
  EXPECT_EQ(r.statistics.max_upstream_depth, 1u);
  EXPECT_EQ(r.statistics.max_downstream_depth, 1u);
}

// Only declared tables of declared sources are listed, so raw keeps orders and payments and the
// source count is 2. An unknown table, a source without tables, an undeclared source, an id with
// too few pieces, a seed and a missing model are all left unlisted. The missing model still
// carries the walk on, so source.shop.deep.x behind it raises the max upstream depth to 2.
TEST(TraceLineage, UndeclaredAndUnresolvableNodesOnlyCountForDepth) {
  Project p;
  p.model("m")
      .source("raw", {"orders", "payments"})
      .source("empty", {})
      .reads("raw", "orders", "m")
      .reads("raw", "payments", "m")
      .reads("raw", "ghost", "m")            // a table raw does not declare
      .reads("empty", "t", "m")              // a source without tables
      .reads("nowhere", "t", "m")            // an undeclared source
      .edge("source.shop.short", p.id("m"))  // too few pieces
      .edge(p.id("missing"), p.id("m"))      // a model the project lacks
      .edge("seed.shop.x", p.id("m"))        // another kind of node
      .edge("source.shop.deep.x", p.id("missing"));
  LineageResult r = trace(p, "m");
  EXPECT_TRUE(r.upstream_models.empty());
  ASSERT_EQ(keys(r.upstream_sources), Names{"raw"});
  EXPECT_EQ(r.upstream_sources["raw"].tables.size(), 2u);
  EXPECT_EQ(r.statistics.total_upstream_sources, 2u);
  EXPECT_EQ(r.statistics.max_upstream_depth, 2u);  // through the missing model
}

// With downstream off, the lists stay empty, yet the statistics still count report at depth 1 and
// count its fmt in total_macros without listing it. With upstream off, raw is still counted. The
// target's own macro cents is listed in both runs.
TEST(TraceLineage, OneDirectionKeptStatisticsDescribeBoth) {
  LineageResult r = trace(worked_example(), "orders", true, false);
  EXPECT_EQ(keys(r.upstream_models), Names{"stg_orders"});
  EXPECT_TRUE(r.downstream_models.empty());
  EXPECT_EQ(r.statistics.total_downstream_models, 1u);
  EXPECT_EQ(r.statistics.max_downstream_depth, 1u);
  // The downstream model's macro is counted but not listed.
  EXPECT_EQ(keys(r.macros), Names{"cents"});
  EXPECT_EQ(r.statistics.total_macros, 2u);

  LineageResult down = trace(worked_example(), "orders", false, true);
  EXPECT_TRUE(down.upstream_models.empty());
  EXPECT_TRUE(down.upstream_sources.empty());
  EXPECT_EQ(down.statistics.total_upstream_sources, 1u);
  EXPECT_EQ(keys(down.macros), (Names{"cents", "fmt"}));  // the target's own stays
}

// One trailing lower-case .sql is stripped before lookup, and only once. The error names the
// stripped name: .sql alone becomes the empty name, orders.sql.sql reports orders.sql, and .SQL is
// kept. Each failure is a single message with no causes.
TEST(TraceLineage, NameNormalisation) {
  Project p = worked_example();
  EXPECT_EQ(trace(p, "orders.sql").model_name, "orders");

  struct Case {
    const char* typed;
    const char* message;
  };
  const Case missing[] = {
      {"orders.SQL", "Model 'orders.SQL' not found in manifest"},
      {"orders.sql.sql", "Model 'orders.sql' not found in manifest"},
      {".sql", "Model '' not found in manifest"},
      {"nothing", "Model 'nothing' not found in manifest"},
  };
  for (const Case& c : missing) {
    Result<LineageResult> r = trace_lineage(p.manifest(), c.typed, {});
    ASSERT_FALSE(r) << c.typed;
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_TRUE(r.error().causes().empty());
  }
}

TEST(TraceLineage, DottedModelNamesResolveWhole) {
  // "orders.v2" is not "orders": the identifier's project prefix is
  // stripped, not its third piece taken.
  Project p;
  p.model("orders").model("orders.v2").model("report").ref("orders.v2", "report");
  // The same model name under another project is not this project's orders and adds nothing
  // upstream of report.
  p.edge("model.other.orders", p.id("report"));  // another project's model
  LineageResult r = trace(p, "report");
  EXPECT_EQ(keys(r.upstream_models), Names{"orders.v2"});
  EXPECT_EQ(keys(trace(p, "orders.v2").downstream_models), Names{"report"});
}

// Columns are attached only when show_columns is set, and only to models whose manifest entry has
// any. orders gets id, stg_orders gets none, and a trace without the switch leaves the target's
// columns empty.
TEST(TraceLineage, ColumnsOnlyWhenAskedAndDocumented) {
  Project p = worked_example();
  p.manifest().models["orders"].columns["id"].description = "key";
  Result<LineageResult> with = trace_lineage(p.manifest(), "orders", {.show_columns = true});
  ASSERT_TRUE(with);
  ASSERT_TRUE(with->target.columns);
  EXPECT_EQ(keys(*with->target.columns), Names{"id"});
  EXPECT_FALSE(with->upstream_models["stg_orders"].columns);  // documents none
  EXPECT_FALSE(trace(p, "orders").target.columns);
}

// A model with no edges lists nothing. Its defined macro cents counts as 1, while the undefined
// nope is ignored.
TEST(TraceLineage, ModelWithoutEdges) {
  Project p = worked_example();
  p.model("alone", "", {"cents", "nope"});
  LineageResult r = trace(p, "alone");
  EXPECT_TRUE(r.upstream_models.empty());
  EXPECT_TRUE(r.upstream_sources.empty());
  EXPECT_TRUE(r.downstream_models.empty());
  EXPECT_EQ(r.statistics, (LineageStatistics{0, 0, 0, 0, 0, 0, 1}));
}

// The overload that takes prebuilt DependencyMaps must give the same result as the one that builds
// them, so one set of maps can serve several traces.
TEST(TraceLineage, PrebuiltMapsGiveTheSameResult) {
  Project p = worked_example();
  DependencyMaps maps = build_dependency_maps(p.manifest());
  for (const char* name : {"stg_orders", "orders", "report"}) {
    Result<LineageResult> shared = trace_lineage(p.manifest(), maps, name, {.downstream = false});
    ASSERT_TRUE(shared);
    EXPECT_EQ(*shared, trace(p, name, true, false));
  }
}

// model_name_of_id strips exactly model.<project>. and keeps the rest whole, even when it holds
// dots or is empty. A shorter id, a longer or different project, or another node kind gives
// nullopt. source_table_of_id takes the third and fourth dot-separated pieces of a source id and
// needs at least four. It ignores extra pieces and allows an empty table.
TEST(NodeIdentifiers, ModelAndSourceParts) {
  struct ModelCase {
    const char* id;
    std::optional<std::string_view> name;
  };
  const ModelCase models[] = {
      {"model.shop.orders", "orders"},
      {"model.shop.orders.v2", "orders.v2"},
      {"model.shop.", ""},
      {"model.shop", std::nullopt},
      {"model.shopx.orders", std::nullopt},
      {"model.other.orders", std::nullopt},
      {"source.shop.raw.orders", std::nullopt},
  };
  for (const ModelCase& c : models) EXPECT_EQ(model_name_of_id(c.id, "shop"), c.name) << c.id;

  using Pair = std::pair<std::string_view, std::string_view>;
  struct SourceCase {
    const char* id;
    std::optional<Pair> pair;
  };
  const SourceCase sources[] = {
      {"source.shop.raw.orders", Pair{"raw", "orders"}},
      {"source.shop.raw.orders.extra", Pair{"raw", "orders"}},
      {"source.shop.raw.", Pair{"raw", ""}},
      {"source.shop.raw", std::nullopt},
      {"model.shop.raw.orders", std::nullopt},
  };
  for (const SourceCase& c : sources) EXPECT_EQ(source_table_of_id(c.id), c.pair) << c.id;
}

}  // namespace
}  // namespace vorn
