/*
 * Checks three text reports, all compared against stdout_text(). split_report_lines is tested on
 * its own. print_detailed_lineage writes the sectioned report of a LineageResult.
 * build_simple_lineage turns dependency maps and a trace into an ordered list, which
 * print_simple_lineage writes as indented rows. With set_color_enabled on, printed values are
 * wrapped in escape codes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/capture.hpp"
#include "lineage/detailed_report.hpp"
#include "lineage/project.hpp"
#include "lineage/report_text.hpp"
#include "lineage/simple_list.hpp"

namespace vorn {
namespace {

using testing::Project;

// Lines end at \n, and one \r right before it is dropped. A final terminator adds no empty line,
// so a lone \n gives one empty line and empty text gives none. A \r at the very end is dropped
// too, while a \r inside a line stays.
TEST(ReportLines, SplitRule) {
  using Lines = std::vector<std::string_view>;
  struct Case {
    std::string_view text;
    Lines lines;
  };
  const Case cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\n\nb", {"a", "", "b"}},
      {"\n", {""}},
      {"a\r", {"a"}},
      {"a\rb\n", {"a\rb"}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_report_lines(c.text), c.lines) << c.text;
}

class DetailedReport : public testing::ReportTest {};

// The 80-wide heavy rule that frames each section heading.
std::string heavy() {
  std::string s;
  for (int i = 0; i < 80; ++i) s += "═";
  return s;
}
// A light rule of n characters: 80 around the target's SQL, 76 after the three-space indent inside
// a listed model or macro.
std::string light(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "─";
  return s;
}

// Prints a report with both switches on. Each section sits between heavy rules, and empty sections
// such as upstream models are left out. A target column shows its description after a dash and its
// tests on the next line; a downstream model's column shows no tests line. The target's SQL is
// printed verbatim, \r\n included. A model's SQL and a macro body go through the line split
// instead, so each line loses its \r and gains a three-space indent.
TEST_F(DetailedReport, SectionsAndTheirOptionalLines) {
  LineageResult r;
  r.model_name = r.target.name = "t";
  r.project_name = "shop";
  r.target.path = "t.sql";
  r.target.sql_content = "select 1\r\n";
  r.target.columns = NameMap<ColumnInfo>{{"a", ColumnInfo{"", {}, {}}},
                                         {"b", ColumnInfo{"Key", {"unique", "not_null"}, {}}}};
  r.upstream_sources["bare"].tables = {"x"};
  LineageModel m;
  m.path = "m.sql";
  m.sql_content = "select 2\r\nfrom y\n";
  m.dependencies.refs = {"p", "q"};
  m.columns = NameMap<ColumnInfo>{{"c", ColumnInfo{"Col", {"unique"}, {}}}};
  r.downstream_models["m"] = m;
  MacroInfo macro;
  macro.path = "macros/k.sql";
  macro.body = "x\ny";
  r.macros["k"] = macro;
  // The field order is upstream models, upstream sources, downstream models, max upstream depth,
  // max downstream depth, yml files, macros. The report prints every field except the yml count.
  r.statistics = {0, 1, 1, 1, 1, 0, 1};

  print_detailed_lineage(r, true, true);
  const std::string H = heavy();
  EXPECT_EQ(
      stdout_text(),
      "\n" + H + "\nComplete Lineage for Model: t\nProject: shop\n" + H +
          "\n"
          "\nLINEAGE STATISTICS\n"
          "   Total upstream models: 0\n"
          "   Total upstream sources: 1\n"
          "   Total downstream models: 1\n"
          "   Max upstream depth: 1\n"
          "   Max downstream depth: 1\n"
          "   Total macros: 1\n"
          "\n" +
          H + "\nTARGET MODEL\n" + H +
          "\nName: t\nPath: t.sql\n"
          "\nColumns (2):\n"
          "   • a\n"
          "   • b - Key\n"
          "     Tests: unique, not_null\n"
          "\nSQL Content:\n" +
          light(80) + "\nselect 1\r\n\n" + light(80) + "\n\n" + H + "\nUPSTREAM SOURCES\n" + H +
          "\n\nSource: bare\n   Tables:\n      • x\n\n" + H + "\nDOWNSTREAM MODELS\n" + H +
          "\n\nModel: m\nPath: m.sql\n   Refs: p, q\n"
          "   Columns (1):\n"
          "      • c - Col\n"
          "\n   SQL:\n   " +
          light(76) + "\n   select 2\n   from y\n   " + light(76) + "\n\n" + H + "\nMACROS\n" + H +
          "\n\nMacro: k\nPath: macros/k.sql\n"
          "\n   Macro Body:\n   " +
          light(76) + "\n   x\n   y\n   " + light(76) + "\n\n" + H + "\n");
}

// With colour on, only values are wrapped in escape codes and reset after them, namely the model
// name and a non-zero count. Labels stay plain, and a zero count such as the max upstream depth is
// printed without codes.
TEST_F(DetailedReport, ColouredPiecesAreTheValuesOnly) {
  set_color_enabled(true);
  LineageResult r;
  r.model_name = r.target.name = "t";
  r.statistics.total_upstream_models = 3;
  print_detailed_lineage(r, false, false);
  std::string text = stdout_text();
  EXPECT_NE(text.find("Complete Lineage for Model: \x1b[1;97mt\x1b[0m\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("   Total upstream models: \x1b[32m3\x1b[0m\n"), std::string::npos);
  EXPECT_NE(text.find("   Max upstream depth: 0\n"), std::string::npos);
}

class SimpleList : public testing::ReportTest {};

// Reduces entries to (name, depth) pairs, dropping the target flag, for compact comparisons.
std::vector<std::pair<std::string, std::int32_t>> rows(const SimpleLineage& s) {
  std::vector<std::pair<std::string, std::int32_t>> out;
  for (const SimpleLineageEntry& e : s.entries) out.emplace_back(e.name, e.depth);
  return out;
}
using Rows = std::vector<std::pair<std::string, std::int32_t>>;

// Traces with one limit for both directions and builds the list from freshly built dependency
// maps. The name is passed on exactly as typed. A failed trace is recorded and yields an empty
// list.
SimpleLineage simple(const Project& p, const std::string& name, bool up = true, bool down = true,
                     std::optional<std::uint64_t> limit = std::nullopt) {
  Result<LineageResult> trace = trace_lineage(
      p.manifest(), name,
      {.upstream = up, .downstream = down, .upstream_limit = limit, .downstream_limit = limit});
  EXPECT_TRUE(trace) << trace.error().message();
  if (!trace) return {};
  return build_simple_lineage(build_dependency_maps(p.manifest()), *trace, name);
}

TEST_F(SimpleList, CycleThroughTheTargetKeepsBothDirections) {
  // t -> x -> t, and t -> y: x is a parent at 1 and a child at 1.
  Project p;
  p.model("t").model("x").model("y").ref("t", "x").ref("x", "t").ref("t", "y");
  // Entries run from the most negative depth up, with the target at 0. Within a depth they are in
  // name order, and x keeps both its rows.
  EXPECT_EQ(rows(simple(p, "t")), (Rows{{"x", -1}, {"t", 0}, {"x", 1}, {"y", 1}}));
}

TEST_F(SimpleList, DepthsOrderAndDefaults) {
  // g -> p -> t -> c and g -> t: g is a parent and a grandparent, and its
  // least distance wins. Another project's model of the same name is not o.
  Project p;
  p.model("g").model("p").model("t").model("c").model("o");
  p.ref("g", "p").ref("p", "t").ref("t", "c").ref("g", "t");
  p.edge("model.other.o", p.id("t"));
  // g is both a parent and a grandparent of t and gets -1, its least distance. The edge from
  // another project's o adds no row.
  EXPECT_EQ(rows(simple(p, "t")), (Rows{{"g", -1}, {"p", -1}, {"t", 0}, {"c", 1}}));

  Project q;
  q.model("a").model("b").model("t").ref("a", "b").ref("b", "t");
  // With upstream off, only the target row remains, since t has no children here.
  EXPECT_EQ(rows(simple(q, "t", false, true)), (Rows{{"t", 0}}));
  // A limit of 1 stops the upward walk at b.
  EXPECT_EQ(rows(simple(q, "t", true, true, 1)), (Rows{{"b", -1}, {"t", 0}}));
  // The typed name with .sql is kept as model_name and as the target row's name, although the
  // trace resolves it to t. The statistics count a and b.
  SimpleLineage named = simple(q, "t.sql");
  EXPECT_EQ(named.model_name, "t.sql");
  EXPECT_EQ(rows(named), (Rows{{"a", -2}, {"b", -1}, {"t.sql", 0}}));
  EXPECT_EQ(named.statistics.total_upstream_models, 2u);
}

// Each line here is indented two spaces more than the one before. The marker is [↑] for negative
// depths, [↓] for positive ones, and [*] for the entry flagged as the target. The statistics show
// five counts, leaving out yml files and the 9 macros.
TEST_F(SimpleList, Printed) {
  SimpleLineage s;
  s.model_name = "t";
  s.entries = {{"g", -2, false}, {"p", -1, false}, {"t", 0, true}, {"c", 1, false}};
  s.statistics = {2, 1, 1, 2, 1, 0, 9};
  print_simple_lineage(s);
  EXPECT_EQ(stdout_text(),
            "\nLineage for model 't'\n"
            "\nModels in lineage:\n"
            "[↑] g (depth: -2)\n"
            "  [↑] p (depth: -1)\n"
            "    [*] t (depth: 0)\n"
            "      [↓] c (depth: 1)\n"
            "\nStatistics:\n"
            "  Upstream models: 2\n"
            "  Upstream sources: 1\n"
            "  Downstream models: 1\n"
            "  Max upstream depth: 2\n"
            "  Max downstream depth: 1\n");
}

}  // namespace
}  // namespace vorn
