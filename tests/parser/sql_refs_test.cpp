/*
 * Tests how parse_sql pulls model references, source pairs, variable names, macro call names and
 * the first config block's typed settings out of templated SQL text. Most tests run a table of
 * cases and compare each field, printing the input when one differs. Two reference scans,
 * plain_block_calls and plain_blocks, restate the block and config-block rules in the simplest
 * form. They are checked against parse_sql and ConfigBlockScan on many pseudo-random texts, so a
 * change to either scan must keep both readings identical. A last test calls parse_sql from eight
 * threads at once.
 */
#include "parser/sql_refs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vorn {
namespace {

using Names = std::vector<std::string>;
using Pairs = std::vector<TextPair>;

// An empty input must compare equal to a value-initialised ParsedSql, so every list and the config
// map start empty.
TEST(ParseSql, EmptyTextGivesEmptyResult) {
  EXPECT_EQ(parse_sql(""), ParsedSql{});
}

TEST(ParseSql, RefsSourcesAndVars) {
  struct Case {
    std::string text;
    Names refs;
    Pairs sources;
    Names vars;
    Names calls;
  };
  // Repeated names are kept in text order, not deduplicated: the first case gives "orders" twice.
  // A malformed call such as source('x') or ref with two arguments adds nothing.
  const std::vector<Case> cases = {
      {"select * from {{ ref('orders') }} join {{ ref(\"orders\") }}",
       {"orders", "orders"},
       {},
       {},
       {}},
      {"{{ ref('pkg', 'orders') }}", {}, {}, {}, {}},
      {"{{ ref( 'a' ) }}", {"a"}, {}, {}, {}},
      {"{{ ref(' a ') }}", {" a "}, {}, {}, {}},
      {"ref('a\")", {"a"}, {}, {}, {}},
      {"{{ source('raw', 'orders') }}", {}, {{"raw", "orders"}}, {}, {}},
      {"{{ source ( \"raw\" ,\n 'orders' ) }} {{ source('x') }}", {}, {{"raw", "orders"}}, {}, {}},
      {"{{ env_var('HOME') }}", {}, {}, {"HOME"}, {"env_var"}},
      {"{{ xref('a') }}", {"a"}, {}, {}, {"xref"}},
      {"{{ Ref('a') }}", {}, {}, {}, {"Ref"}},
      {"{{ var('x') }} {{ var('x') }} {{ var(name) }}", {}, {}, {"x", "x"}, {}},
      // A non-breaking space is white space for the patterns.
      {"{{ ref\u00a0(\u00a0'm'\u00a0) }}", {"m"}, {}, {}, {}},
      // Comments are not recognised.
      {"-- {{ ref('old') }}\n{# {{ ref('c') }} #}", {"old", "c"}, {}, {}, {}},
  };
  // Each field is checked on its own so a failure names the field as well as the input.
  for (const Case& c : cases) {
    const ParsedSql p = parse_sql(c.text);
    EXPECT_EQ(p.refs, c.refs) << c.text;
    EXPECT_EQ(p.sources, c.sources) << c.text;
    EXPECT_EQ(p.vars, c.vars) << c.text;
    EXPECT_EQ(p.macro_calls, c.calls) << c.text;
  }
}

TEST(ParseSql, MacroCallsInBlocks) {
  struct Case {
    std::string text;
    Names calls;
  };
  // Unlike refs, call names are deduplicated and Jinja keywords such as range or lipsum are
  // dropped. Case matters, so Range is kept.
  const std::vector<Case> cases = {
      {"{% for i in range(3) %}{{ config(a=1) }}{{ ref('m') }}", {}},
      {"{% if is_incremental() %}x{% endif %}", {"is_incremental"}},
      {"{{ pkg.star(ref('x')) }}", {"star"}},
      {"{{ b() }} {{ a() }} {% b () %} {{ c\n( }}", {"b", "a", "c"}},
      {"{{ a() {% b() %}", {"b"}},
      {"{%}", {}},
      {"{%} {% c() %}", {"c"}},
      {"{", {}},
      {"{{ a() }", {}},
      // An opening pair inside a block belongs to that block.
      {"{{ a('{%') }} b() %}", {"a"}},
      {"power(10) {#- {{ m() }} #}", {"m"}},
      {"{{ café() }} {{ naïve_ünï\u00a0() }}", {"café", "naïve_ünï"}},
      {"{{ Range() }} {{ range() }} {{ lipsum() }} {{ dict_() }}", {"Range", "dict_"}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_sql(c.text).macro_calls, c.calls) << c.text;
}

TEST(ParseSql, UnclosedOpeningPairsStillFindLaterBlocks) {
  std::string text;
  // The repeated prefix is 14 characters, so the text holds 1000 unclosed "{{" and "{%" pairs
  // before the single "%}".
  for (int i = 0; i < 1000; ++i) text += "{{ a() {% b() ";
  text += "%} {{ c() }}";
  // The first "{{" reaches the only "}}", past every "{%".
  EXPECT_EQ(parse_sql(text).macro_calls, (Names{"a", "b", "c"}));
  std::string unclosed;
  for (int i = 0; i < 1000; ++i) unclosed += "{{ a() {% b() ";
  // With no "}}" anywhere, the first "{{" is skipped and the first "{%" runs to the final "%}".
  // Its inside meets b, then a, then c, which gives the expected order once duplicates are
  // dropped.
  EXPECT_EQ(parse_sql(unclosed + "{{ c() %}").macro_calls, (Names{"b", "a", "c"}));
  EXPECT_EQ(parse_sql("{% a() {{ b() }} {% c() %} {{ d() %} {{ e() }}").macro_calls,
            (Names{"a", "b", "c", "d", "e"}));
}

// The scan as plainly stated: search for the closing pair anew at every
// opening pair.
Names plain_block_calls(const std::string& text) {
  // Names are collected in first-seen order, and each name is kept only once across all blocks.
  Names calls;
  // The loop stops one short of the end because an opening needs two characters.
  for (std::size_t p = 0; p + 1 < text.size();) {
    if (text[p] == '{' && (text[p + 1] == '{' || text[p + 1] == '%')) {
      // The search starts at p + 2 so the opening's own brace cannot be taken as part of the
      // closing pair.
      const std::size_t close = text.find(text[p + 1] == '{' ? "}}" : "%}", p + 2);
      if (close != std::string::npos) {
        // For "{{ a() }}" the close is at 7, so the inside is the five characters " a() " from
        // index 2, and scanning resumes at 9.
        const std::string inside = text.substr(p + 2, close - p - 2);
        for (const RegexMatch& m : call_pattern().find_all(inside)) {
          const std::string name(m.group(inside, 1));
          if (!is_jinja_keyword(name) && std::find(calls.begin(), calls.end(), name) == calls.end())
            calls.push_back(name);
        }
        p = close + 2;
        continue;
      }
    }
    // An opening with no closing pair is passed over one character at a time, so a later opening
    // inside it can still form a block.
    ++p;
  }
  return calls;
}

TEST(ParseSql, BlockScanAgreesWithThePlainScan) {
  // Braces and % appear twice in the alphabet to make openings and closings common in the
  // generated texts.
  const std::string alphabet = "{}%{}% ab(";
  std::uint32_t seed = 12345;
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    // The multiply-add wraps modulo 2^32 in the unsigned seed. Only the high bits (seed >> 16) are
    // used, since the low bits of this generator repeat quickly. Lengths range from 0 to 39.
    seed = seed * 1103515245 + 12345;
    const std::size_t length = (seed >> 16) % 40;
    for (std::size_t i = 0; i < length; ++i) {
      seed = seed * 1103515245 + 12345;
      text += alphabet[(seed >> 16) % alphabet.size()];
    }
    EXPECT_EQ(parse_sql(text).macro_calls, plain_block_calls(text)) << text;
  }
}

TEST(ParseSql, ConfigTyping) {
  struct Case {
    std::string text;
    JsonMap config;
  };
  // Twenty nines exceed the largest int64 (19 digits), so v stays a string rather than becoming an
  // integer.
  const std::string nines(20, '9');
  const std::vector<Case> cases = {
      {"{{ config(materialized='table', enabled=false, threads=4, alias=\"x\") }}",
       {{"materialized", "table"},
        {"enabled", false},
        {"threads", std::int64_t{4}},
        {"alias", "x"}}},
      {"{{ config(x='TRUE', y='5', z=1.5, w=+7, v=" + nines + ") }}",
       {{"x", true},
        {"y", std::int64_t{5}},
        {"z", "1.5"},
        {"w", std::int64_t{7}},
        {"v", JsonValue(nines)}}},
      {"{{ config(a=-9223372036854775808, b=9223372036854775808, c=+-1, d=+, e=1_0) }}",
       {{"a", std::int64_t{INT64_MIN}},
        {"b", "9223372036854775808"},
        {"c", "+-1"},
        {"d", "+"},
        {"e", "1_0"}}},
      {"{{ config(f=FaLsE, t=trues, q=\"'it's'\", k2 = ' ') }}",
       {{"f", false}, {"t", "trues"}, {"q", "it's"}, {"k2", " "}}},
      {"{{ config(tags=['a', 'b']) }}", {{"tags", "['a"}}},
      {"{{ config(a=1, a=2) }}", {{"a", std::int64_t{2}}}},
      {"{{ config(k=) }}", {{"k", ""}}},
      {"{{ config(=v, 'q'=1) }}", {{"", "v"}, {"'q'", std::int64_t{1}}}},
      {"{{ config(flag) }}", {}},
      {"{{ config(a=b=c) }}", {}},
      {"{{ config(a=1) }} {{ config(b=2) }}", {{"a", std::int64_t{1}}}},
      {"{{- config(materialized='table') }}", {}},
      {"{{ config(materialized='table') -}}", {}},
      // Unicode white space is trimmed around keys and values.
      {"{{\u00a0config(\u2003k\u00a0=\u3000v\u00a0) }}", {{"k", "v"}}},
  };
  // Only the first config block counts, a later one is ignored, and a later duplicate key
  // overwrites an earlier one. A block whose braces carry a "-" trim marker is not recognised.
  for (const Case& c : cases) EXPECT_EQ(parse_sql(c.text).config, c.config) << c.text;
}

TEST(ParseSql, ConfigBlocksHoldingTemplatesAndDictionaries) {
  struct Case {
    std::string text;
    JsonMap config;
  };
  const std::vector<Case> cases = {
      // A hook holding a template: the block ends at the outer "}}".
      {"{{ config(post_hook='{{ hide() }}', materialized='table') }}",
       {{"post_hook", "{{ hide() }}"}, {"materialized", "table"}}},
      {"{{\n  config(\n    pre_hook=\"grant select on {{ this }} to role r\",\n"
       "    materialized = 'incremental',\n  )\n}}\nselect 1",
       {{"pre_hook", "grant select on {{ this }} to role r"}, {"materialized", "incremental"}}},
      {"{{ config(materialized='view', post_hook=[\"{{ a({'k': 1}) }}\"]) }}",
       {{"materialized", "view"}, {"post_hook", "[\"{{ a({'k': 1}) }}\"]"}}},
      // The dictionary form gives the same pairs, typed the same way.
      {"{{ config({\"materialized\": \"table\", \"schema\": \"core\"}) }}",
       {{"materialized", "table"}, {"schema", "core"}}},
      {"{{ config( {'enabled': False, 'threads': '4', \"tags\": [\"a\", \"b\"],\n"
       "  'meta': {'k': 'v'}, 'hook': \"{{ f({'x': 1}) }}\", 'at': 'a:b',} ) }}",
       {{"enabled", false},
        {"threads", std::int64_t{4}},
        {"tags", "[\"a\", \"b\"]"},
        {"meta", "{'k': 'v'}"},
        {"hook", "{{ f({'x': 1}) }}"},
        {"at", "a:b"}}},
      {"{{ config({\"a\": 1, \"b\", 'c': 2: 3, \"\": 'e'}) }}",
       {{"a", std::int64_t{1}}, {"", "e"}}},
      {"{{ config({}) }}", {}},
      // A block with nothing between its parentheses is passed over; one
      // holding only white space is the first block.
      {"{{ config() }}\n{{ config(materialized='table') }}", {{"materialized", "table"}}},
      {"{{config()}} {{ config() }} {{ config(a=1) }} {{ config(b=2) }}", {{"a", std::int64_t{1}}}},
      {"{{ config( ) }} {{ config(a=1) }}", {}},
      {"{{ config() }}", {}},
      // Not one dictionary alone: the keyword reading.
      {"{{ config({\"a\": 1}, b=2) }}", {{"b", std::int64_t{2}}}},
      // The first block counts even where the plain pattern skipped it.
      {"{{ config({\"a\": 1}) }} {{ config(b=2) }}", {{"a", std::int64_t{1}}}},
      {"{{ config(a='x\\'y') }} {{ config(b=2) }}", {{"a", "x\\'y"}}},
      // Unbalanced quotes or brackets read as before.
      {"{{ config(alias=don't) }} select 'a' from {{ ref('b') }}", {{"alias", "don't"}}},
      {"{{ config(a=f(x) }} {{ config(b=1) }}", {{"a", "f(x"}}},
      {"{{ config(a=1)) }}", {{"a", "1)"}}},
      {"{{ config(a='}') }} {{ config(b=1) }}", {{"b", std::int64_t{1}}}},
      // A block that does not close is no block.
      {"{{ config(materialized='table'\nselect 1", {}},
      {"{{ config(post_hook='{{ x }}'", {}},
      {"{{ config({\"materialized\": \"table\"}) -}}", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_sql(c.text).config, c.config) << c.text;
}

// Drains the scan: next() yields blocks in text order until it returns an empty optional.
std::vector<ConfigBlock> blocks_of(std::string_view text) {
  std::vector<ConfigBlock> out;
  ConfigBlockScan scan(text);
  while (auto b = scan.next()) out.push_back(*b);
  return out;
}

// The blocks as plainly stated: from every opening, read over strings and
// brackets to the closing parenthesis and "}}"; failing that, take the
// plain pattern's match at that opening.
std::vector<ConfigBlock> plain_blocks(const std::string& text) {
  // Finds each candidate opening; the scan below decides whether it closes.
  static const Regex start = Regex::compile_fixed(R"(\{\{\s*config\s*\()");
  // The fallback is anchored at the opening by \G. It accepts only an argument free of "}" that
  // ends in ")" and "}}".
  static const Regex plain = Regex::compile_fixed(R"(\G\{\{\s*config\s*\(([^}]*)\)\s*\}\})");
  std::vector<ConfigBlock> out;
  std::size_t pos = 0;
  while (const auto m = start.find(text, pos)) {
    std::optional<ConfigBlock> block;
    // The depth starts at 1 for the "(" the opening pattern has already consumed. All three
    // bracket kinds share one counter without being matched by kind.
    long depth = 1;
    for (std::size_t i = m->end(); i < text.size(); ++i) {
      const char c = text[i];
      if (c == '\'' || c == '"') {
        long braces = 0;
        std::size_t j = i + 1;
        // Inside a quote, a backslash skips the next character. A "}" that outnumbers the "{" seen
        // so far ends the quote scan early.
        for (; j < text.size() && text[j] != c && braces >= 0; ++j) {
          if (text[j] == '\\')
            ++j;
          else if (text[j] == '{')
            ++braces;
          else if (text[j] == '}')
            --braces;
        }
        // An unterminated quote, or one holding an extra "}", ends the walk without a block. For
        // config(a='}') the fallback also fails on the "}", so that opening yields nothing.
        if (j >= text.size() || braces < 0) break;
        i = j;
      } else if (c == '(' || c == '[' || c == '{') {
        ++depth;
      } else if ((c == ')' || c == ']' || c == '}') && --depth == 0) {
        // Only spaces and newlines may sit between the closing ")" and "}}"; a tab or a "-" stops
        // the block.
        const std::size_t after = text.find_first_not_of(" \n", i + 1);
        // A closing "]" or "}" at depth zero also ends the walk, but only ")" can make a block.
        if (c == ')' && after != std::string::npos && text.compare(after, 2, "}}") == 0) {
          block = ConfigBlock{m->start(), after + 2,
                              std::string_view(text).substr(m->end(), i - m->end())};
        }
        break;
      }
    }
    if (!block) {
      if (const auto p = plain.find(text, m->start())) {
        block = ConfigBlock{p->start(), p->end(), p->group(text, 1)};
      }
    }
    if (block) out.push_back(*block);
    // After a block, the search resumes at its end, so openings inside it are never read again.
    // After a failed opening it resumes one character later.
    pos = block ? block->end : m->start() + 1;
  }
  return out;
}

TEST(ConfigBlockScan, AgreesWithThePlainStatement) {
  // The pieces mix openings, brackets, quotes, a backslash and "-" so that unbalanced and trimmed
  // forms come up often within 0 to 17 pieces.
  const std::vector<std::string> pieces = {
      "{{ config(", "{{config (", "a=1", ", ", "(",  ")",  "[", "]",  "{", "}",
      " }}",        "}}",         "'",   "\"", "\\", "\n", "x", "{{", "-"};
  std::uint32_t seed = 777;
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    seed = seed * 1103515245 + 12345;
    const std::size_t length = (seed >> 16) % 18;
    for (std::size_t i = 0; i < length; ++i) {
      seed = seed * 1103515245 + 12345;
      text += pieces[(seed >> 16) % pieces.size()];
    }
    EXPECT_EQ(blocks_of(text), plain_blocks(text)) << text;
  }
}

// Openings that never close are each read once at most a bounded length:
// the text is read as the plain pattern reads it.
TEST(ConfigBlockScan, TextFullOfUnclosedBlocks) {
  // Each opening is repeated 20000 times before one closed block, so any reading that rescans from
  // every opening would show here as a slow test.
  for (const std::string opening : {"{{ config('", "{{ config((", "{{ config(\"{{", "{{ config("}) {
    std::string text;
    for (int i = 0; i < 20000; ++i) text += opening;
    text += "{{ config(a=1) }} x";
    std::vector<ConfigBlock> plain;
    // The expected blocks come from config_pattern's matches over the whole text.
    for (const RegexMatch& m : config_pattern().find_all(text)) {
      plain.push_back({m.start(), m.end(), m.group(text, 1)});
    }
    EXPECT_EQ(blocks_of(text), plain) << opening;
  }
}

TEST(ParseSql, InvalidUtf8DoesNotBreakTheScan) {
  // The bytes \xff and \xfe are not valid UTF-8. The ref is still found, but the name containing
  // \xfe gives no macro call.
  const ParsedSql p = parse_sql(std::string("\xff{{ ref('a') }} {{ m\xfe() }}"));
  EXPECT_EQ(p.refs, (Names{"a"}));
  EXPECT_EQ(p.macro_calls, (Names{}));
}

TEST(ParseSql, KeywordsAreExact) {
  for (const char* k : {"ref", "source", "var", "config", "endautoescape", "pluralize", "lipsum"}) {
    EXPECT_TRUE(is_jinja_keyword(k)) << k;
  }
  // Matching is exact: an uppercase form, a longer or shorter word, the empty string and a
  // trailing space are all rejected.
  for (const char* k : {"REF", "refs", "", "end", "ref "}) EXPECT_FALSE(is_jinja_keyword(k)) << k;
}

TEST(ParseSql, ManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  // Each thread counts only into its own element, and the counts are read only after every join,
  // so no two threads write the same int.
  std::vector<int> ok(8, 0);
  for (int t = 0; t < 8; ++t) {
    // t is captured by value so each thread keeps its own index while the loop goes on.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        // The thread and iteration numbers make every text and expected result distinct, so
        // results crossing between threads would fail the comparison.
        const std::string n = std::to_string(t) + "_" + std::to_string(i);
        const std::string text = "{{ config(n=" + std::to_string(i) + ") }} {{ ref('m" + n +
                                 "') }} {{ source('s', 't" + n + "') }} {% if f" + n +
                                 "() %}{{ var('v') }}";
        const ParsedSql p = parse_sql(text);
        const ParsedSql want{
            {"m" + n}, {{"s", "t" + n}}, {"v"}, {"f" + n}, {{"n", std::int64_t{i}}}};
        // The whole ParsedSql is compared at once; each of the 500 texts per thread must match
        // exactly.
        if (p == want) ++ok[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(ok[t], 500);
}

}  // namespace
}  // namespace vorn
