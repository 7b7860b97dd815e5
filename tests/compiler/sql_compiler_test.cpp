/*
 * Exercises the splitting of macro arguments and parameters, then compile_sql, which removes
 * config blocks and replaces ref calls, source calls, macro calls and bare placeholders. Ref and
 * source lookups go through a manifest built in a fixture and resolve only the exact spacings the
 * tables list; any other spelling is left as written. Macro expansion runs in passes over the
 * macros in their stored order, at most five of them, so a call that a body brings in waits for
 * the next pass when its macro was already visited. A MacroPatterns object built once from the
 * macros must give the same output on many threads as compiling without it.
 */
#include "compiler/sql_compiler.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/worker_pool.hpp"

namespace vorn {
namespace {

using Strings = std::vector<std::string>;

// Quotes of either kind are removed and the pieces trimmed. A comma splits only at parenthesis
// depth zero. An empty piece is kept except at the end, so a,,b gives three pieces but a trailing
// comma adds none.
TEST(SplitMacroArgs, SplitsOutsideQuotesAndParentheses) {
  const struct {
    const char* in;
    Strings out;
  } cases[] = {
      {"", {}},
      {"  \n ", {}},
      {"'a', \"b,c\", f(x, y)", {"a", "b,c", "f(x, y)"}},
      {"a,,b", {"a", "", "b"}},
      {"a, b,", {"a", "b"}},
      {"a, ' '", {"a"}},  // a quoted blank trims to nothing: an empty last piece is dropped
      {"col='x'", {"col=x"}},
      // Double quotes are stripped from both ends after the quotation closes.
      {"\"it's\", 'say \"hi\"'", {"it's", "say \"hi"}},
      {"'(', b", {"(, b"}},  // parentheses count inside quotes too
      {"x), y", {"x), y"}},  // below depth 0 no comma splits
      {"  'a'  ,  b  ", {"a", "b"}},
      {"''a''", {"a"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_macro_args(c.in), c.out) << c.in;
}

// A parameter is split at its equals sign into a name and a default with its quotes stripped.
// flag=None and x="null" both mean no default, yet y='None ' keeps its inner blank and so is a
// real default. Pieces with an empty name are dropped, and a piece with two equals signs stays
// whole as a name.
TEST(MacroParams, NamesAndDefaults) {
  using P = MacroParam;
  const struct {
    const char* in;
    std::vector<MacroParam> out;
  } cases[] = {
      {"", {}},
      {"column, flag=None, sep=''",
       {P{"column", std::nullopt}, P{"flag", std::nullopt}, P{"sep", ""}}},
      {"expr, scale=2, x = \"null\", y='None '",
       {P{"expr", {}}, P{"scale", "2"}, P{"x", {}}, P{"y", "None "}}},
      {"a, , b,", {P{"a", {}}, P{"b", {}}}},
      {"a=b=c, =1, d", {P{"a=b=c", {}}, P{"d", {}}}},
      {"cols=['a', 'b']", {P{"cols", "['a"}, P{"'b']", {}}}},  // commas split regardless
  };
  for (const auto& c : cases) EXPECT_EQ(macro_params(c.in), c.out) << c.in;

  // The iteration steps through the same values one at a time.
  std::size_t cursor = 0;
  // The cursor moves past the empty piece before x=1. Once it is past the end, every further call
  // returns nothing instead of starting over.
  auto first = next_macro_param(" , x=1", cursor);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (P{"x", "1"}));
  EXPECT_FALSE(next_macro_param(" , x=1", cursor));
  EXPECT_FALSE(next_macro_param(" , x=1", cursor));
}

// Builds a model with only the fields these tests read: refs lists the names compile_sql may
// resolve, and sources lists the source and table pairs.
ModelInfo model(std::string name, std::string raw_sql, Strings refs = {},
                std::vector<TextPair> sources = {}) {
  ModelInfo m;
  m.name = std::move(name);
  m.raw_sql = std::move(raw_sql);
  m.refs = std::move(refs);
  m.sources = std::move(sources);
  return m;
}

MacroInfo macro(std::string name, std::string params, std::string body) {
  MacroInfo m;
  m.name = std::move(name);
  m.params = std::move(params);
  m.body = std::move(body);
  return m;
}

// The key is copied first because m is moved in the same call; otherwise argument order would
// decide whether the name is read before or after the move. A second model of the same name
// replaces the first.
void add(TarqManifest& manifest, ModelInfo m) {
  std::string key = m.name;
  manifest.models.insert_or_assign(key, std::move(m));
}

// Same keying for macros: a later macro of the same name replaces the earlier one.
void add(TarqManifest& manifest, MacroInfo m) {
  std::string key = m.name;
  manifest.macros.insert_or_assign(key, std::move(m));
}

// Holds every model and source that the ref and source tables resolve against. Each one differs in
// which of database, schema, alias and config it sets, so the expected names show which setting
// wins.
class CompileRefs : public testing::Test {
 protected:
  void SetUp() override {
    ModelInfo orders = model("orders", "select 1");
    orders.database = "analytics";
    orders.schema = "analytics_staging";
    add(manifest_, orders);
    add(manifest_, model("bare", "select 1"));
    ModelInfo configured = model("configured", "select 1");
    configured.config["database"] = "cfg_db";
    configured.config["schema"] = "cfg_schema";
    add(manifest_, configured);
    ModelInfo numbers = model("numbers", "select 1");
    // Config values that are not strings are ignored, so numbers falls back exactly like bare.
    numbers.config["database"] = 7;
    numbers.config["schema"] = true;
    add(manifest_, numbers);
    ModelInfo aliased = model("aliased", "select 1");
    aliased.database = "db";
    aliased.schema = "s";
    aliased.alias = "the_alias";
    add(manifest_, aliased);
    ModelInfo own_wins = model("own_wins", "select 1");
    own_wins.database = "own_db";
    own_wins.config["database"] = "cfg_db";
    add(manifest_, own_wins);
    ModelInfo odd = model("my-model", "select 1");
    odd.schema = "Marts Daily";
    add(manifest_, odd);
    ModelInfo dotted = model("orders.daily", "select 1");
    dotted.database = "db";
    dotted.schema = "s";
    add(manifest_, dotted);

    SourceInfo raw;
    raw.name = "raw";
    raw.database = "RAW";
    raw.schema = "shop";
    SourceTable customers;
    customers.name = "customers";
    customers.identifier = "CUSTOMERS_V2";
    raw.tables["customers"] = customers;
    manifest_.sources["raw"] = raw;
    SourceInfo bare;
    bare.name = "bare";
    manifest_.sources["bare"] = bare;
    // Empty strings here, unlike the unset parts of bare, stay empty in the output.
    SourceInfo empty;
    empty.name = "empty";
    empty.database = "";
    empty.schema = "";
    manifest_.sources["empty"] = empty;
    // Parts the schema file writes as the warehouse should read them: a
    // placeholder, a dotted name, a name beyond ASCII, one already quoted.
    SourceInfo written;
    written.name = "written";
    // The placeholder is copied into the output as written; the later bare-name pass then reduces
    // it to raw_db.
    written.database = "{{ raw_db }}";
    written.schema = "analytics.staging";
    SourceTable t;
    t.name = "t";
    t.identifier = "caf\u00e9";
    written.tables["t"] = t;
    SourceTable quoted;
    quoted.name = "q";
    quoted.identifier = "\"Mixed Case\"";
    written.tables["q"] = quoted;
    manifest_.sources["written"] = written;
  }

  // Compiles a model named m, with the given refs and sources, against the fixture's manifest.
  std::string compile(const std::string& raw, Strings refs, std::vector<TextPair> sources = {}) {
    return compile_sql(model("m", raw, std::move(refs), std::move(sources)), manifest_);
  }

  TarqManifest manifest_;
};

// Only four spellings are replaced: one blank or none after the opening braces, either quote, and
// exactly one blank before the closing braces. A model without a database gives an empty first
// part and schema public. Config strings apply only where the model's own field is unset, and an
// alias replaces the name.
TEST_F(CompileRefs, ModelReferences) {
  const struct {
    const char* raw;
    const char* ref;
    const char* out;
  } cases[] = {
      {"from {{ ref('orders') }}", "orders", "from analytics.analytics_staging.orders"},
      {"from {{ref('orders') }}", "orders", "from analytics.analytics_staging.orders"},
      {"from {{ ref(\"orders\") }}", "orders", "from analytics.analytics_staging.orders"},
      {"from {{ref(\"orders\") }}", "orders", "from analytics.analytics_staging.orders"},
      {"from {{ ref('bare') }}", "bare", "from .public.bare"},
      {"from {{ ref('configured') }}", "configured", "from cfg_db.cfg_schema.configured"},
      {"from {{ ref('numbers') }}", "numbers", "from .public.numbers"},
      {"from {{ ref('aliased') }}", "aliased", "from db.s.the_alias"},
      {"from {{ ref('own_wins') }}", "own_wins", "from own_db.public.own_wins"},
      // Names that are no plain identifiers are quoted as the view was created.
      {"from {{ ref('my-model') }}", "my-model", "from .\"Marts Daily\".\"my-model\""},
      {"from {{ ref('orders.daily') }}", "orders.daily", "from db.s.\"orders.daily\""},
      // Spellings that are none of the four stay, and the bare-name pass
      // leaves them alone.
      {"from {{ ref('orders')}}", "orders", "from {{ ref('orders')}}"},
      {"from {{ ref( 'orders' ) }}", "orders", "from {{ ref( 'orders' ) }}"},
      {"from {{  ref('orders') }}", "orders", "from {{  ref('orders') }}"},
      {"from {{ ref('orders\") }}", "orders", "from {{ ref('orders\") }}"},
      {"from {{ ref('missing') }}", "missing", "from {{ ref('missing') }}"},
      // Every occurrence, each spelling.
      {"{{ ref('orders') }} {{ref(\"orders\") }} {{ ref('orders') }}", "orders",
       "analytics.analytics_staging.orders analytics.analytics_staging.orders "
       "analytics.analytics_staging.orders"},
  };
  for (const auto& c : cases) EXPECT_EQ(compile(c.raw, {c.ref}), c.out) << c.raw;

  // Only names in the model's refs are resolved; a repeated name is harmless.
  EXPECT_EQ(compile("{{ ref('orders') }}", {}), "{{ ref('orders') }}");
  // Listing orders twice resolves it the same as listing it once.
  EXPECT_EQ(compile("{{ ref('orders') }}", {"orders", "orders"}),
            "analytics.analytics_staging.orders");
}

// Source calls need exactly one blank after the comma between the two names. A table not listed
// under its source falls back to its own name, and a database and schema never set become unknown.
// Parts are copied unquoted, so a dotted schema reads as two parts.
TEST_F(CompileRefs, SourceReferences) {
  const struct {
    const char* raw;
    TextPair source;
    const char* out;
  } cases[] = {
      {"{{ source('raw', 'customers') }}", {"raw", "customers"}, "RAW.shop.CUSTOMERS_V2"},
      {"{{source('raw', 'customers') }}", {"raw", "customers"}, "RAW.shop.CUSTOMERS_V2"},
      {"{{ source(\"raw\", \"customers\") }}", {"raw", "customers"}, "RAW.shop.CUSTOMERS_V2"},
      {"{{source(\"raw\", \"customers\") }}", {"raw", "customers"}, "RAW.shop.CUSTOMERS_V2"},
      {"{{ source('raw', 'orders') }}", {"raw", "orders"}, "RAW.shop.orders"},
      {"{{ source('bare', 'x') }}", {"bare", "x"}, "unknown.unknown.x"},
      {"{{ source('empty', 'x') }}", {"empty", "x"}, "..x"},
      {"{{ source('raw','customers') }}", {"raw", "customers"}, "{{ source('raw','customers') }}"},
      {"{{ source('raw',  'customers') }}",
       {"raw", "customers"},
       "{{ source('raw',  'customers') }}"},
      {"{{ source('gone', 'x') }}", {"gone", "x"}, "{{ source('gone', 'x') }}"},
      // Source parts are never quoted.
      {"select * from {{ source('written', 't') }}",
       {"written", "t"},
       "select * from raw_db.analytics.staging.caf\u00e9"},
      {"{{ source('written', 'q') }}", {"written", "q"}, "raw_db.analytics.staging.\"Mixed Case\""},
  };
  for (const auto& c : cases) EXPECT_EQ(compile(c.raw, {}, {c.source}), c.out) << c.raw;
}

// Config calls vanish with their whole braces, even when hooks hold nested placeholders or the
// argument is a dictionary. The bare-name pass then turns {{ this }} and a name with odd spacing
// into plain words. Dotted names, filters, a leading digit, a name beyond ASCII and unknown calls
// stay.
TEST_F(CompileRefs, ConfigBlocksGoOtherPlaceholdersStay) {
  const struct {
    const char* raw;
    const char* out;
  } cases[] = {
      {"{{ config(materialized='table', tags=['a']) }}\nselect 1", "\nselect 1"},
      {"{{config(schema='x')}} select 1 {{ config(alias='y') }}", " select 1 "},
      // Whole blocks go, hooks holding templates and dictionaries included.
      {"{{ config(materialized='table', post_hook='{{ hide() }}') }}\nselect 1", "\nselect 1"},
      {"{{\n  config(\n    post_hook=\"grant select on {{ this }} to role r\",\n"
       "    materialized='table'\n  )\n}}\nselect 1",
       "\nselect 1"},
      {"{{ config({\"materialized\": \"table\", \"schema\": \"core\"}) }} select 1 "
       "{{ config(a='{{ x }}') }}",
       " select 1 "},
      {"{{ config() }}select 1", "select 1"},
      // Unbalanced ones as the plain pattern reads them; unclosed ones stay.
      {"{{ config(alias=don't) }} select 'a'", " select 'a'"},
      {"{{ config(materialized='table'\nselect 1", "{{ config(materialized='table'\nselect 1"},
      {"select {{ var('start_date') }}, {{ this }}, {{ a.b }}, {{ x | upper }}, {{  name\n}}",
       "select {{ var('start_date') }}, this, {{ a.b }}, {{ x | upper }}, name"},
      {"select {{ 1x }}, {{ caf\u00e9 }}", "select {{ 1x }}, {{ caf\u00e9 }}"},
      {"{{ unknown_macro(1) }}", "{{ unknown_macro(1) }}"},
      {"{% if is_incremental() %}where d > 1{% endif %}", "where d > 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(compile(c.raw, {}), c.out) << c.raw;
}

// Each test gets a fresh, empty manifest and adds only the macros it needs before compiling.
class CompileMacros : public testing::Test {
 protected:
  std::string compile(const std::string& raw) { return compile_sql(model("m", raw), manifest_); }
  TarqManifest manifest_;
};

// cents(scale=3) shows that keyword syntax is not understood: the whole text becomes the first
// argument, and scale keeps its default. Surplus arguments are ignored, every spacing of a
// placeholder is filled, and a filter after the call keeps the placeholder from matching.
TEST_F(CompileMacros, ArgumentsDefaultsAndPlaceholders) {
  add(manifest_, macro("cents", "expr, scale=2", "round({{ expr }} / 100, {{scale}})"));
  add(manifest_, macro("pair", "a, b", "{{ a }}|{{a }}|{{ a}}|{{a}}|{{ b }}"));
  add(manifest_, macro("nodefault", "x, flag=None", "[{{ x }} {{ flag }}]"));
  add(manifest_, macro("noparams", "", "now()"));
  const struct {
    const char* raw;
    const char* out;
  } cases[] = {
      {"select {{ cents('amount') }}", "select round(amount / 100, 2)"},
      {"select {{cents( \"amount\", 4 )}}", "select round(amount / 100, 4)"},
      {"select {{ cents(scale=3) }}", "select round(scale=3 / 100, 2)"},
      {"{{ pair('x', 'y', 'surplus') }}", "x|x|x|x|y"},
      // Without argument or default the placeholder stays; the bare-name pass
      // then writes the parameter's name.
      {"{{ nodefault() }}", "[x flag]"},
      {"{{ nodefault('v', 'w') }}", "[v w]"},
      {"{{ noparams() }} {{ noparams( ) }}", "now() now()"},
      {"{{\n  cents(\n 'a'\n)\n}}", "round(a / 100, 2)"},
      {"{{ cents }}", "cents"},  // no call: the bare-name pass
      {"{{ cents('a') | upper }}", "{{ cents('a') | upper }}"},
      // Repeated calls: each distinct call text is replaced everywhere.
      {"{{ cents('a') }}, {{ cents('a') }}, {{ cents('b', 0) }}",
       "round(a / 100, 2), round(a / 100, 2), round(b / 100, 0)"},
      // The argument text is lazy: it ends at the first ")" before the braces.
      {"{{ cents(f(x, y)) }}", "round(f(x, y) / 100, 2)"},
  };
  for (const auto& c : cases) EXPECT_EQ(compile(c.raw), c.out) << c.raw;
}

// guarded('y') keeps y because the argument replaces {{ x }} before the cleaner sees the block, so
// the body no longer mentions x. guarded() leaves the mention, and the block goes. outer passes
// the literal text v to inner, not its own argument.
TEST_F(CompileMacros, BodiesAreCleanedAndNestedCallsExpanded) {
  add(manifest_, macro("inner", "v", "inner({{ v }})"));
  add(manifest_, macro("outer", "v", "{% if v %}{{ inner(v) }}{% endif %}"));
  add(manifest_,
      macro("guarded", "x", "{% if x %}{{ x }}{% endif %}{% for i in r %}i{% endfor %}"));
  // "inner" comes before "outer": the call that outer brings in waits for the
  // next pass, which still happens.
  EXPECT_EQ(compile("{{ outer('a') }}"), "inner(v)");
  EXPECT_EQ(compile("{{ guarded('y') }}"), "yi");
  EXPECT_EQ(compile("{{ guarded() }}"), "i");
}

// Counting the quotes, the argument text is 1998 characters at the limit and is expanded. At 2001
// characters it is not, and the call stays as written.
TEST_F(CompileMacros, LongArgumentTextIsNotExpanded) {
  add(manifest_, macro("m", "x", "<{{ x }}>"));
  const std::string at_limit = "{{ m('" + std::string(1996, 'a') + "') }}";
  const std::string beyond = "{{ m('" + std::string(1999, 'a') + "') }}";
  EXPECT_EQ(compile(at_limit), "<" + std::string(1996, 'a') + ">");
  EXPECT_EQ(compile(beyond), beyond);
}

TEST_F(CompileMacros, FivePassesAtMost) {
  // A macro that calls itself is expanded once per pass.
  add(manifest_, macro("loop", "", "x {{ loop() }}"));
  // Five passes leave five copies of x, with the call from the fifth expansion still in place.
  EXPECT_EQ(compile("{{ loop() }}"), "x x x x x {{ loop() }}");

  // A chain against the map order needs one pass per link; links ahead of it
  // in the order are expanded in the same pass.
  TarqManifest chain;
  add(chain, macro("a", "", "end"));
  // Each of b to g calls the letter before it; the doubled braces in the format write literal
  // ones.
  for (char c = 'b'; c <= 'g'; ++c) {
    add(chain, macro(std::string(1, c), "", fmt::format("{{{{ {}() }}}}", char(c - 1))));
  }
  // Starting from f takes one pass per link, so after five passes {{ a() }} is left and never
  // becomes end. Starting from e, the fifth pass reaches end.
  EXPECT_EQ(compile_sql(model("m", "{{ f() }}"), chain), "{{ a() }}");
  EXPECT_EQ(compile_sql(model("m", "{{ e() }}"), chain), "end");

  // Here each call a body brings in is met later in the same pass, so a single pass yields end.
  TarqManifest forward;
  add(forward, macro("a", "", "{{ b() }}"));
  add(forward, macro("b", "", "{{ c() }}"));
  add(forward, macro("c", "", "end"));
  EXPECT_EQ(compile_sql(model("m", "{{ a() }}"), forward), "end");
}

TEST_F(CompileMacros, NoMacrosMeansNoMacroPass) {
  // Without macros even a placeholder that looks like a call stays as written.
  EXPECT_EQ(compile("{{ m('x') }}"), "{{ m('x') }}");
  // A macro of another name changes nothing: only known macro names are matched, and m('x') is no
  // bare name.
  add(manifest_, macro("other", "", "o"));
  EXPECT_EQ(compile("{{ m('x') }}"), "{{ m('x') }}");
}

// The dot and plus in a name match only themselves, so aXb and xx are left alone.
TEST_F(CompileMacros, NamesAreMatchedLiterally) {
  add(manifest_, macro("a.b", "", "dotted"));
  add(manifest_, macro("x+", "", "plus"));
  EXPECT_EQ(compile("{{ a.b() }} {{ aXb() }} {{ x+() }} {{ xx() }}"),
            "dotted {{ aXb() }} plus {{ xx() }}");
}

TEST_F(CompileMacros, SharedPatternsGiveTheSameResultsOnManyThreads) {
  add(manifest_, macro("cents", "expr, scale=2", "round({{ expr }} / 100, {{ scale }})"));
  add(manifest_, macro("wrap", "x", "({{ cents(x) }})"));
  add(manifest_, macro("unused", "", "never"));
  std::vector<ModelInfo> models;
  // Two hundred models with distinct arguments; half carry a trailing comment holding the unused
  // macro's name.
  for (int i = 0; i < 200; ++i) {
    models.push_back(model(fmt::format("m{}", i),
                           fmt::format("select {{{{ wrap('c{}') }}}}, {{{{ cents('d', {}) }}}}{}",
                                       i, i % 3, i % 2 ? " -- unused" : "")));
  }
  // Built once and shared by every compile_sql call on the worker threads.
  const MacroPatterns patterns(manifest_.macros);
  const auto shared =
      parallel_map(models, [&](const ModelInfo& m) { return compile_sql(m, manifest_, patterns); });
  for (std::size_t i = 0; i < models.size(); ++i) {
    EXPECT_EQ(shared[i], compile_sql(models[i], manifest_)) << i;
  }
  // In model 1, cents('d', 1) expands directly. wrap brings in cents(x) with the literal x, which
  // a later pass expands with the default scale 2. The word unused in the comment is no call and
  // stays.
  EXPECT_EQ(shared[1], "select (round(x / 100, 2)), round(d / 100, 1) -- unused");
}

}  // namespace
}  // namespace vorn
