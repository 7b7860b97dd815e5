/*
 * Tests the impact analysis: per-model scoring, severity and layer naming through a table of
 * cases, then analyze_impact on a small fixed project with a cycle, depth limits, filters and
 * errors. A random differential test then compares analyze_impact against a plain breadth-first
 * definition built over string sets. The fixture's analyze helper turns a failed Result into a
 * test failure and returns an empty report, so later checks still run.
 */
#include "impact/impact.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <random>
#include <set>

namespace vorn {
namespace {

// Builds a bare ModelInfo. The materialization goes into config only when given, so cases without
// one test the default.
ModelInfo model(std::string path, std::optional<JsonValue> materialized = std::nullopt,
                std::vector<std::string> tags = {}) {
  ModelInfo m;
  m.path = std::move(path);
  if (materialized) m.config["materialized"] = std::move(*materialized);
  m.tags = std::move(tags);
  return m;
}

struct ScoreCase {
  const char* what;
  ModelInfo model;
  std::uint64_t depth;
  std::uint64_t downstream;
  double score;
  Severity severity;
  std::string_view layer;
};

TEST(ImpactScore, Table) {
  const JsonValue table("table");
  // Together the rows fix the scoring rules. Depth 1 adds 20, and each further level adds 5 less,
  // down to 0 from depth 5. Each downstream node adds 10. Exact lowercase table, view and
  // incremental add 15, 5 and 20. A prod-like tag adds 30 and an important tag 15. A marts folder
  // adds 10 and staging adds 3. The worked example adds 20 + 10*3 + 15 + 30 + 10 = 105.
  const ScoreCase cases[] = {
      {"the worked example", model("models/marts/orders.sql", table, {"PROD"}), 1, 3, 105,
       Severity::Critical, "marts"},
      {"nothing weighs", model("models/core/x.sql"), 7, 0, 0, Severity::Low, "other"},
      {"depth 1", model("x.sql"), 1, 0, 20, Severity::Medium, "other"},
      {"depth 2", model("x.sql"), 2, 0, 15, Severity::Low, "other"},
      {"depth 3", model("x.sql"), 3, 0, 10, Severity::Low, "other"},
      {"depth 4", model("x.sql"), 4, 0, 5, Severity::Low, "other"},
      {"depth 5", model("x.sql"), 5, 0, 0, Severity::Low, "other"},
      {"TABLE weighs nothing", model("x.sql", JsonValue("TABLE")), 6, 0, 0, Severity::Low, "other"},
      {"view", model("x.sql", JsonValue("view")), 6, 0, 5, Severity::Low, "other"},
      {"incremental", model("x.sql", JsonValue("incremental")), 6, 0, 20, Severity::Medium,
       "other"},
      {"table", model("x.sql", table), 6, 0, 15, Severity::Low, "other"},
      {"a number is no materialization", model("x.sql", JsonValue(std::int64_t{1})), 6, 0, 0,
       Severity::Low, "other"},
      {"production scores but is not critical", model("x.sql", {}, {"production"}), 6, 0, 30,
       Severity::Medium, "other"},
      {"prod exactly is critical", model("x.sql", {}, {"Prod"}), 6, 0, 30, Severity::Critical,
       "other"},
      {"critical anywhere is critical", model("x.sql", {}, {"Critical-Path"}), 6, 0, 30,
       Severity::Critical, "other"},
      {"prod and important", model("x.sql", {}, {"prod", "important"}), 6, 0, 45,
       Severity::Critical, "other"},
      {"important alone", model("x.sql", {}, {"Very-Important"}), 6, 0, 15, Severity::Low, "other"},
      {"production and important", model("x.sql", {}, {"production", "important"}), 6, 0, 45,
       Severity::High, "other"},
      {"backslash path", model("models\\marts\\x.sql"), 6, 0, 0, Severity::Low, "other"},
      {"staging weight", model("models/staging/x.sql"), 6, 0, 3, Severity::Low, "staging"},
      {"marts and staging", model("models/staging/marts/x.sql"), 6, 0, 10, Severity::Low,
       "staging"},
      {"intermediate", model("models/intermediate/x.sql"), 6, 0, 0, Severity::Low, "intermediate"},
      {"no leading folder", model("marts/x.sql"), 6, 0, 0, Severity::Low, "other"},
      {"two below", model("x.sql"), 5, 2, 20, Severity::Medium, "other"},
      {"four below", model("x.sql"), 5, 4, 40, Severity::High, "other"},
      {"five below", model("x.sql"), 5, 5, 50, Severity::High, "other"},
      {"six below", model("x.sql"), 5, 6, 60, Severity::Critical, "other"},
      {"ten below", model("x.sql"), 5, 10, 100, Severity::Critical, "other"},
  };
  // Each row checks all three functions against one model, so the score fed to impact_severity is
  // the one just computed.
  for (const ScoreCase& c : cases) {
    double score = criticality_score(c.model, c.depth, c.downstream);
    EXPECT_EQ(score, c.score) << c.what;
    EXPECT_EQ(impact_severity(c.model, c.downstream, score), c.severity) << c.what;
    EXPECT_EQ(impact_layer(c.model.path), c.layer) << c.what;
  }
}

// A small project: a -> b -> c -> d, a -> d, b -> e, e -> a (a cycle back
// to a), plus identifiers that name no model.
class Impact : public ::testing::Test {
 protected:
  // The paths cover a layer folder for each of staging, intermediate and marts, and one path using
  // backslashes.
  Impact() {
    manifest.project_name = "qa";
    add("a", "models/staging/a.sql");
    add("b", "models/intermediate/b.sql");
    add("c", "models/marts/c.sql");
    add("d", "models\\marts\\d.sql");
    add("e", "models/other/e.sql");
    add("lonely", "models/lonely.sql");
    // Only c has column tests. The note column exists but adds nothing to rerun.
    manifest.models["c"].columns["id"].tests = {"unique", "not_null"};
    manifest.models["c"].columns["amount"].tests = {"positive"};
    manifest.models["c"].columns["note"] = {};
    edge("a", "b");
    edge("b", "c");
    edge("c", "d");
    edge("a", "d");
    edge("b", "e");
    edge("e", "a");
    edge("a", "b");  // repeated edges collapse
    // A source edge into a and two edges from d to identifiers that are not models of this
    // project. These count as downstream nodes but are never listed as affected.
    manifest.lineage.edges.push_back({"source.qa.raw.t", "model.qa.a", "source"});
    manifest.lineage.edges.push_back({"model.qa.d", "model.qa.ghost", "ref"});
    manifest.lineage.edges.push_back({"model.qa.d", "model.other.d", "ref"});
  }
  void add(const std::string& name, std::string path) {
    ModelInfo m;
    m.name = name;
    m.path = std::move(path);
    manifest.models[name] = std::move(m);
  }
  void edge(std::string_view from, std::string_view to) {
    manifest.lineage.edges.push_back({model_node_id("qa", from), model_node_id("qa", to), "ref"});
  }
  ImpactReport analyze(std::string_view name, std::optional<std::uint64_t> depth = std::nullopt,
                       std::optional<std::string> filter = std::nullopt,
                       std::optional<std::string> path = std::nullopt) {
    // An error fails the test here. The empty report returned instead lets the calling test
    // continue.
    Result<ImpactReport> report = analyze_impact(manifest, name, depth, filter, path);
    EXPECT_TRUE(report.has_value()) << report.error().message();
    return report.value_or(ImpactReport{});
  }
  static std::vector<std::string> names(const ImpactReport& r) {
    std::vector<std::string> out;
    for (const ImpactedModel& m : r.affected) out.push_back(m.name);
    return out;
  }
  const ImpactedModel& find(const ImpactReport& r, std::string_view name) {
    for (const ImpactedModel& m : r.affected) {
      if (m.name == name) return m;
    }
    // A missing name is recorded as a failure rather than stopping the test.
    ADD_FAILURE() << "no " << name;
    return r.affected.front();
  }
  TarqManifest manifest;
};

TEST_F(Impact, WalksDownstreamAtLeastDistanceWithoutTheChangedModel) {
  // The .sql ending is removed before lookup, so a.sql finds model a.
  ImpactReport r = analyze("a.sql");
  EXPECT_EQ(r.model_name, "a");
  // d is reached by paths of length 1 and 3; the cycle e -> a does not list a.
  EXPECT_EQ(find(r, "b").depth, 1u);
  EXPECT_EQ(find(r, "d").depth, 1u);
  EXPECT_EQ(find(r, "c").depth, 2u);
  EXPECT_EQ(find(r, "e").depth, 2u);
  EXPECT_EQ(r.total_affected, 4u);
  EXPECT_EQ(r.max_depth, 2u);
  // b reaches c, d, e, a and the two identifiers below d that name no model
  // of this project; d reaches only those two.
  EXPECT_EQ(find(r, "b").downstream_count, 6u);
  EXPECT_EQ(find(r, "d").downstream_count, 2u);
  EXPECT_EQ(find(r, "e").downstream_count, 6u);
  // d's backslash path is not read as a marts folder, so d counts under other together with e.
  EXPECT_EQ((NameMap<std::uint64_t>{{"intermediate", 1}, {"marts", 1}, {"other", 2}}),
            r.models_by_layer);
  // Sorted by score, then depth, then name.
  for (std::size_t i = 1; i < r.affected.size(); ++i) {
    const ImpactedModel& p = r.affected[i - 1];
    const ImpactedModel& q = r.affected[i];
    EXPECT_TRUE(p.criticality_score > q.criticality_score ||
                (p.criticality_score == q.criticality_score &&
                 (p.depth < q.depth || (p.depth == q.depth && p.name < q.name))));
  }
  // The expectation lists amount before id, and keeps each column's tests in the order given.
  EXPECT_EQ(find(r, "c").tests_to_rerun,
            (std::vector<std::string>{"amount.positive", "id.unique", "id.not_null"}));
  // c has no materialized setting, and view is what is reported for it.
  EXPECT_EQ(find(r, "c").materialization, "view");
}

TEST_F(Impact, DepthLimits) {
  // A limit of 0 reaches nothing, so all totals and the layer map stay empty.
  ImpactReport none = analyze("a", 0);
  EXPECT_TRUE(none.affected.empty());
  EXPECT_EQ(none.max_depth, 0u);
  EXPECT_TRUE(none.models_by_layer.empty());

  ImpactReport direct = analyze("a", 1);
  // Both models are at depth 1, so their order comes from score, then name.
  EXPECT_EQ(names(direct), (std::vector<std::string>{"b", "d"}));
  EXPECT_EQ(direct.max_depth, 1u);
  // The counts still reach everything below.
  EXPECT_EQ(find(direct, "b").downstream_count, 6u);
}

TEST_F(Impact, NoDependantsAndNoEdges) {
  // lonely has no edges at all. d's only children are identifiers that name no model, so it has
  // nothing to list either.
  for (const char* name : {"lonely", "d"}) {
    ImpactReport r = analyze(name);
    EXPECT_TRUE(r.affected.empty()) << name;
    // The counters are unsigned, so a zero sum means each one is zero.
    EXPECT_EQ(r.total_affected + r.max_depth + r.critical_count + r.high_count, 0u) << name;
    EXPECT_TRUE(r.models_by_layer.empty()) << name;
  }
}

TEST_F(Impact, FiltersNarrowTheAffectedModels) {
  // The name filter is a regular expression. Anchoring it keeps only c and d.
  EXPECT_EQ(names(analyze("a", {}, "^[cd]$")), (std::vector<std::string>{"c", "d"}));
  // The path filter reads "\" as "/" on both sides and ignores case.
  EXPECT_EQ(names(analyze("a", {}, {}, "MODELS/Marts")), (std::vector<std::string>{"c", "d"}));
  EXPECT_EQ(names(analyze("a", {}, {}, "models\\marts\\d")), (std::vector<std::string>{"d"}));
  // An empty path filter narrows nothing: all four models remain.
  EXPECT_EQ(analyze("a", {}, {}, "").total_affected, 4u);
}

TEST_F(Impact, Errors) {
  // The name .sql becomes empty once the ending is stripped. The lookup fails before the broken
  // pattern ( is ever parsed.
  Result<ImpactReport> missing = analyze_impact(manifest, ".sql", {}, "(", {});
  ASSERT_FALSE(missing.has_value());
  // The model is looked up first, with the ending removed.
  EXPECT_EQ(missing.error(), Error("Model '' not found in manifest"));
  // Model lookup is case-sensitive: A does not find a.
  EXPECT_EQ(analyze_impact(manifest, "A", {}, {}, {}).error(),
            Error("Model 'A' not found in manifest"));

  // With a real model, the same pattern now reaches the regex parser and its message is passed
  // through.
  Result<ImpactReport> bad = analyze_impact(manifest, "a", {}, "(", {});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), Error("Invalid regex pattern '(': regex parse error:\n    (\n     ^\n"
                               "error: missing )"));
}

// --- the Part's own definition, written plainly over sets of texts

struct Expected {
  std::uint64_t depth;
  std::uint64_t downstream;
  double score;
  Severity severity;
};

// Returns, for each project model reached from name, its least depth, its full downstream count,
// its score and its severity.
std::map<std::string, Expected> reference_impact(const TarqManifest& m, const std::string& name,
                                                 std::optional<std::uint64_t> max_depth) {
  std::map<std::string, std::set<std::string>> children;
  for (const LineageEdge& e : m.lineage.edges) children[e.from].insert(e.to);
  auto bfs = [&](const std::string& start, std::optional<std::uint64_t> limit) {
    std::map<std::string, std::uint64_t> visited;
    std::deque<std::pair<std::string, std::uint64_t>> queue{{start, 0}};
    while (!queue.empty()) {
      auto [id, depth] = queue.front();
      queue.pop_front();
      // In a FIFO walk the first time a node is dequeued carries its least depth, so later copies
      // are skipped.
      if (visited.contains(id)) continue;
      visited[id] = depth;
      // A node at the limit is recorded but not expanded. A limit of 1 therefore lists children
      // but no grandchildren.
      if (limit && depth >= *limit) continue;
      auto it = children.find(id);
      if (it == children.end()) continue;
      for (const std::string& child : it->second) {
        if (!visited.contains(child)) queue.emplace_back(child, depth + 1);
      }
    }
    return visited;
  };
  std::string start = "model." + m.project_name + "." + name;
  std::map<std::string, std::uint64_t> visited = bfs(start, max_depth);
  // A cycle can lead back to the start, but the changed model is never listed as affected.
  visited.erase(start);
  std::map<std::string, Expected> out;
  std::string prefix = "model." + m.project_name + ".";
  for (const auto& [id, depth] : visited) {
    // Sources, other projects and missing models are walked through but left out of the result.
    if (!id.starts_with(prefix)) continue;
    auto model = m.models.find(id.substr(prefix.size()));
    if (model == m.models.end()) continue;
    // The walk includes its start at depth 0, hence minus one. A start reached again through a
    // cycle is still counted once.
    std::uint64_t downstream = bfs(id, std::nullopt).size() - 1;
    double score = criticality_score(model->second, depth, downstream);
    out[model->first] = {depth, downstream, score,
                         impact_severity(model->second, downstream, score)};
  }
  return out;
}

TEST(ImpactDifferential, MatchesThePlainDefinitionOnRandomGraphs) {
  const char* folders[] = {"models/staging/", "models/marts/", "models/intermediate/", "models/"};
  std::size_t compared = 0;  // affected models checked, so the graphs are not all trivial
  for (unsigned seed = 1; seed <= 60; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&](std::size_t n) {
      return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    };
    TarqManifest m;
    m.project_name = "p";
    const std::size_t n = 5 + pick(60);
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < n; ++i) {
      std::string name = "m" + std::to_string(i);
      ModelInfo info;
      info.path = folders[pick(4)] + name + ".sql";
      // About one model in three gets a materialization, drawn evenly from table and view.
      if (pick(3) == 0) info.config["materialized"] = JsonValue(pick(2) ? "table" : "view");
      m.models[name] = info;
      ids.push_back(model_node_id("p", name));
    }
    // Identifiers that resolve to no model: a missing model, another
    // project, a source.
    ids.push_back("model.p.missing");
    ids.push_back("model.q.m1");
    ids.push_back("source.p.raw.t");
    // Between n and 4n - 1 edges per graph.
    const std::size_t edges = n + pick(3 * n);
    for (std::size_t e = 0; e < edges; ++e) {
      // Mostly forward edges (diamonds), some backward ones (cycles), a few
      // self loops and repeats.
      std::size_t a = pick(ids.size()), b = pick(ids.size());
      if (pick(5) != 0 && a > b) std::swap(a, b);
      m.lineage.edges.push_back({ids[a], ids[b], "ref"});
      // About one edge in ten is pushed twice, to check that repeats collapse.
      if (pick(10) == 0) m.lineage.edges.push_back({ids[a], ids[b], "ref"});
    }
    for (int round = 0; round < 4; ++round) {
      std::string name = "m" + std::to_string(pick(n));
      std::optional<std::uint64_t> depth;
      // The first round has no limit; the others use limits from 0 to 3.
      if (round > 0) depth = pick(4);
      std::map<std::string, Expected> expected = reference_impact(m, name, depth);
      Result<ImpactReport> report = analyze_impact(m, name, depth, {}, {});
      ASSERT_TRUE(report.has_value());
      ASSERT_EQ(report->affected.size(), expected.size()) << "seed " << seed << " " << name;
      for (const ImpactedModel& got : report->affected) {
        auto it = expected.find(got.name);
        ASSERT_NE(it, expected.end()) << got.name;
        EXPECT_EQ(got.depth, it->second.depth) << "seed " << seed << " " << got.name;
        EXPECT_EQ(got.downstream_count, it->second.downstream)
            << "seed " << seed << " " << got.name;
        EXPECT_EQ(got.criticality_score, it->second.score);
        EXPECT_EQ(got.severity, it->second.severity);
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 1000u);
}

}  // namespace
}  // namespace vorn
