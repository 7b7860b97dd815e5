/*
 * Tests the macro parser. parse_macro_text turns text into macro, materialization and test
 * definitions, each with a name, parameter text, trimmed body and extracted references.
 * parse_macro_file reads one file relative to a root, and parse_macro_files and
 * parse_test_file_macros read lists of files. Block holds the three compared fields so a whole
 * parse is checked as one vector, and PrintTo lets gtest show mismatches readably. The MacroFiles
 * fixture gives each process its own scratch directory under the system temp path.
 */
#include "parser/macro_file.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <fstream>
#include <string>
#include <vector>

#include "support/scan_stages.hpp"

namespace vorn {
namespace {

namespace fs = std::filesystem;

struct Block {
  std::string name, params, body;
  bool operator==(const Block&) const = default;
};

// gtest finds this overload to print Block values in failure messages.
void PrintTo(const Block& b, std::ostream* os) {
  *os << "{" << b.name << " | " << b.params << " | " << b.body << "}";
}

// Also checks that every definition carries the path it was given.
std::vector<Block> blocks(const std::string& text) {
  std::vector<Block> out;
  for (const MacroInfo& m : parse_macro_text(text, "macros/m.sql")) {
    EXPECT_EQ(m.path, "macros/m.sql");
    out.push_back({m.name, m.params, m.body});
  }
  return out;
}

TEST(MacroText, Definitions) {
  struct Case {
    std::string text;
    std::vector<Block> want;
  };
  // Parameter text runs from the first open parenthesis to its balanced close, with quotes
  // ignored, so a=')' stops at the quoted parenthesis. Bodies are trimmed of surrounding
  // whitespace, including non-breaking and ideographic spaces.
  const std::vector<Case> cases = {
      {"{% macro cents(col, scale=2) %} {{ col }} / power(10, {{ scale }}) {% endmacro %}",
       {{"cents", "col, scale=2", "{{ col }} / power(10, {{ scale }})"}}},
      {"{%- macro m(a) -%}x{%- endmacro -%}", {{"m", "a", "x"}}},
      {"{% macro m(a=f(1), b=(2)) %}y{% endmacro %}", {{"m", "a=f(1), b=(2)", "y"}}},
      {"{% macro m(a=')') %}body{% endmacro %}", {{"m", "a='", "body"}}},
      {"{% macro m(\n  a,\n  b\n) %}\n  select 1\n{% endmacro %}", {{"m", "a,\n  b", "select 1"}}},
      {"{% materialization table, adapter='default' %} ... {% endmaterialization %}",
       {{"table", "adapter='default'", "..."}}},
      {"{% materialization view, default -%}v{% endmaterialization %}",
       {{"view", "default -", "v"}}},
      {"{% test not_null(model, column_name) %}select{% endtest %}",
       {{"not_null", "model, column_name", "select"}}},
      // Macros first, then materializations, then tests, whatever the file order.
      {"{% test t(m) %}T{% endtest %}{% materialization mt, default %}M{% endmaterialization %}"
       "{% macro a() %}A{% endmacro %}",
       {{"a", "", "A"}, {"mt", "default", "M"}, {"t", "m", "T"}}},
      // Without an end tag the body runs to the next macro and holds what lies between.
      {"{% macro a() %}one {% test t() %}T{% endtest %}\n{% macro b() %}two{% endmacro %}",
       {{"a", "", "one {% test t() %}T{% endtest %}"}, {"b", "", "two"}, {"t", "", "T"}}},
      // An end tag of another kind does not end a body; a missing one runs to the end.
      {"{% macro a() %}x{% endtest %}", {{"a", "", "x{% endtest %}"}}},
      // The end tag is looked for only inside the region.
      {"{% macro a() %}x {% macro b() %}y{% endmacro %}", {{"a", "", "x"}, {"b", "", "y"}}},
      {"{% macro m(a) x", {}},
      {"{% macro m(", {}},
      {"{% macro m((a) %}{% endmacro %}", {}},
      {"{% macro ok() %}1{% endmacro %}{% macro m(a) x", {{"ok", "", "1"}}},
      // A tag left open up to the next definition is skipped, the next one is kept.
      {"{% macro a(x) {% macro b(y) %}z{% endmacro %}", {{"b", "y", "z"}}},
      {"{% macro a(x {% macro b(y) %}z{% endmacro %}", {{"b", "y", "z"}}},
      {"{% macro a() %}{% macro b() %}", {{"a", "", ""}, {"b", "", ""}}},
      {"{# {% macro hidden() %}h{% endmacro %} #}", {{"hidden", "", "h"}}},
      {"{% macro café(ü) %}\u00a0é\u3000{% endmacro %}", {{"café", "ü", "é"}}},
      // Bytes that are not UTF-8 are read as U+FFFD.
      {"{% macro m(\xfe) %}\xff x{% endmacro %}", {{"m", "\uFFFD", "\uFFFD x"}}},
      {"select 1", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(blocks(c.text), c.want) << c.text;
}

// ref and source arguments are collected separately, and only helper counts as a macro call. var
// inside it and power outside {{ }} do not.
TEST(MacroText, BodyReferencesAreExtracted) {
  const auto ms = parse_macro_text(
      "{% macro m() %}{{ ref('a') }} {{ source('s', 't') }} {{ helper(var('v')) }} power(2)"
      "{% endmacro %}",
      "p");
  ASSERT_EQ(ms.size(), 1u);
  EXPECT_EQ(ms[0].refs, (std::vector<std::string>{"a"}));
  EXPECT_EQ(ms[0].sources, (std::vector<TextPair>{{"s", "t"}}));
  EXPECT_EQ(ms[0].calls_macros, (std::vector<std::string>{"helper"}));
}

class MacroFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps concurrent test processes apart. Anything left from an
    // earlier run is deleted first.
    root_ = fs::temp_directory_path() / ("vorn_macro_test_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "macros");
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path write(const std::string& name, const std::string& text) {
    const fs::path p = root_ / name;
    // Binary mode writes the text byte for byte, so the invalid \xff reaches the parser unchanged.
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  fs::path root_;
};

TEST_F(MacroFiles, ReadsFilesInOrderAndLeavesOutUnreadableOnes) {
  const auto first =
      write("macros/a.sql", "{% macro x() %}1{% endmacro %}{% test y() %}{% endtest %}");
  const auto bad = write("macros/bad.sql", "{% macro z() %}\xff{% endmacro %}");
  const auto second = write("macros/b.sql", "{% macro x() %}2{% endmacro %}");
  const auto missing = root_ / "macros/none.sql";

  auto one = parse_macro_file(root_, first);
  ASSERT_TRUE(one);
  ASSERT_EQ(one->size(), 2u);
  EXPECT_EQ((*one)[0].path, "macros/a.sql");
  // Invalid UTF-8 makes the whole file fail rather than being replaced as parse_macro_text does,
  // and a missing file also yields no value.
  EXPECT_EQ(parse_macro_file(root_, bad).error().message(), "stream did not contain valid UTF-8");
  EXPECT_FALSE(parse_macro_file(root_, missing));

  // That is 44 paths. The bad and missing files are dropped, leaving 2 definitions from a.sql plus
  // 41 copies of b.sql's one, which gives 43.
  std::vector<fs::path> files = {first, bad, missing, second};
  for (int i = 0; i < 40; ++i) files.push_back(second);
  // Both readers return (name, info) pairs in file order, and they keep repeated paths and
  // repeated names.
  for (const auto& parse : {parse_macro_files, parse_test_file_macros}) {
    const auto all = parse(files, root_);
    ASSERT_EQ(all.size(), 43u);
    EXPECT_EQ(all[0].first, "x");
    EXPECT_EQ(all[0].second.body, "1");
    EXPECT_EQ(all[1].first, "y");
    for (std::size_t i = 2; i < all.size(); ++i) {
      EXPECT_EQ(all[i].first, "x");
      EXPECT_EQ(all[i].second.body, "2");
      EXPECT_EQ(all[i].second.path, "macros/b.sql");
    }
  }
  EXPECT_TRUE(parse_macro_files({}, root_).empty());
}

}  // namespace
}  // namespace vorn
