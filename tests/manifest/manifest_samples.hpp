/*
 * Provides manifests for the manifest tests. sample_manifest builds a fixed manifest by hand,
 * covering every record kind, text that needs escapes, both integer kinds and a float table that
 * includes NaN and infinities. RandomManifest draws every value from one seeded std::mt19937_64.
 * text, texts, value, config and maybe_text all advance that same generator, so the order of calls
 * in make fixes the result: the same seed and arguments give the same manifest, and reordering any
 * call shifts every later value.
 */
#pragma once

// Manifests shared by the manifest tests.

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "records/records.hpp"

namespace vorn::testing {

// Small, but holding every record kind, empty and filled containers, texts
// that need escapes and a table of floating-point values.
inline TarqManifest sample_manifest() {
  TarqManifest m;
  m.version = "1.0";
  m.generated_at = 1700000000;
  m.project_path = "./shop";
  m.project_name = "shop";

  ModelInfo orders;
  orders.name = "orders";
  orders.path = "models/marts/orders.sql";
  // Mixes quotes, backslashes, newline, tab, CRLF, the control bytes 0x01 and 0x1f, and two-,
  // three- and four-byte UTF-8 sequences. The writer must escape the first kinds and pass the
  // UTF-8 through.
  orders.raw_sql =
      "select \"id\", 'caf\xc3\xa9' as \\name\\\n\tfrom {{ ref('stg_orders') }}\r\n"
      "-- \x01\x1f / \xe2\x82\xac \xf0\x9f\x98\x80";
  // The repeated ref checks that lists keep duplicates rather than being treated as sets.
  orders.refs = {"stg_orders", "stg_orders"};
  orders.sources = {{"raw", "orders"}};
  orders.vars = {"start_date"};
  orders.macros = {"cents_to_dollars"};
  orders.config["materialized"] = JsonValue("table");
  // NaN and the infinities cannot be written as JSON numbers. GoldenFileReadsBack expects them
  // back as null, while the finite values and -0.0 must survive exactly.
  orders.config["floats"] = JsonValue(JsonValue::Array{
      JsonValue(0.1), JsonValue(1.0), JsonValue(6.360236), JsonValue(1e23), JsonValue(1e-7),
      JsonValue(-0.0), JsonValue(std::nan("")), JsonValue(std::numeric_limits<double>::infinity()),
      JsonValue(-std::numeric_limits<double>::infinity())});
  orders.config["nested"] = JsonValue(JsonValue::Object{
      {"empty_list", JsonValue(JsonValue::Array{})},
      {"empty_map", JsonValue(JsonValue::Object{})},
      {"flags", JsonValue(JsonValue::Array{JsonValue(true), JsonValue(false), JsonValue()})},
      {"ints", JsonValue(JsonValue::Array{JsonValue(std::int64_t{-42}),
                                          JsonValue(std::uint64_t{18446744073709551615ULL})})}});
  orders.description = "All orders";
  // The ColumnInfo members are description, tests and tags, in the order write_columns writes
  // them.
  orders.columns["id"] = ColumnInfo{"Primary key", {}, {}};
  orders.columns["status"] = ColumnInfo{"", {"accepted_values"}, {"pii"}};
  // Three lists for models, sources and macros. The models list repeats an entry on purpose.
  orders.depends_on = {{"model.shop.stg_orders", "model.shop.stg_orders"},
                       {"source.shop.raw.orders"},
                       {"macro.shop.cents_to_dollars"}};
  orders.database = "analytics";
  orders.schema = "marts";
  orders.alias = "orders";
  m.models["orders"] = orders;

  ModelInfo bare;
  bare.name = "stg_orders";
  bare.path = "models/staging/stg_orders.sql";
  bare.raw_sql = "select 1";
  m.models["stg_orders"] = bare;

  SourceInfo raw;
  raw.name = "raw";
  raw.database = "lake";
  raw.description = "Landing zone";
  raw.tables["orders"] = SourceTable{"orders", "Raw orders", "orders_v2", {}};
  raw.tables["customers"] =
      SourceTable{"customers", "", "customers", {{"email", ColumnInfo{"E-mail", {}, {}}}}};
  m.sources["raw"] = raw;
  // A source holding only a name, so all of its tables and optional parts are empty.
  SourceInfo empty_source;
  empty_source.name = "empty";
  m.sources["empty"] = empty_source;

  MacroInfo cents;
  cents.name = "cents_to_dollars";
  cents.path = "macros/money.sql";
  cents.params = "column_name, scale=2";
  cents.body = "({{ column_name }} / 100)::numeric(16, {{ scale }})";
  cents.refs = {"orders"};
  cents.sources = {{"raw", "customers"}, {"raw", "orders"}};
  cents.calls_macros = {"round_it"};
  m.macros["cents_to_dollars"] = cents;

  TestInfo not_null;
  not_null.name = "test_shop_orders_id_not_null";
  not_null.path = "models/schema.yml";
  not_null.type = TestType::Generic;
  // The source target stays unset and is written as null.
  not_null.target.model = "orders";
  not_null.target.column = "id";
  not_null.test_metadata.test_name = "not_null";
  not_null.depends_on.models = {"model.shop.orders"};
  m.tests[not_null.name] = not_null;

  TestInfo src_test;
  src_test.name = "test_shop_raw_orders_unique";
  src_test.path = "models/sources.yml";
  // Type is left at its default; only the source target and the metadata config are filled.
  src_test.target.source = TextPair{"raw", "orders"};
  src_test.test_metadata.test_name = "unique";
  src_test.test_metadata.config["severity"] = JsonValue("warn");
  src_test.test_metadata.config["limit"] = JsonValue(std::int64_t{10});
  src_test.depends_on.sources = {"source.shop.raw.orders"};
  m.tests[src_test.name] = src_test;

  TestInfo singular;
  singular.name = "singular_test_shop_no_negatives";
  singular.path = "tests/no_negatives.sql";
  singular.type = TestType::Singular;
  singular.test_metadata.test_name = "no_negatives";
  singular.depends_on.models = {"model.shop.orders"};
  m.tests[singular.name] = singular;

  m.lineage.nodes["model.shop.orders"] = LineageNode{
      "model", "orders", JsonValue(JsonValue::Object{{"path", JsonValue(orders.path)}})};
  m.lineage.nodes["source.shop.raw.orders"] = LineageNode{
      "source", "orders",
      JsonValue(JsonValue::Object{{"source", JsonValue("raw")}, {"table", JsonValue("orders")}})};
  // A node whose data is null.
  m.lineage.nodes["model.shop.stg_orders"] = LineageNode{"model", "stg_orders", JsonValue()};
  m.lineage.edges = {{"model.shop.stg_orders", "model.shop.orders", "ref"},
                     {"source.shop.raw.orders", "model.shop.orders", "source"}};

  // 123456789012345678 × 10^9 is about 1.2e26, well above the u64 maximum of about 1.8e19, so
  // processing_time_ms needs the full u128 range.
  m.stats = {2, 2, 1, 3, static_cast<unsigned __int128>(123456789012345678ULL) * 1000000000ULL};
  m.file_hashes["models/marts/orders.sql"] = "0123456789abcdef0123456789abcdef";
  m.file_hashes["models/staging/stg_orders.sql"] = "fedcba9876543210fedcba9876543210";
  return m;
}

// A random manifest of `models` models; values stay in the forms that read
// back equal (no NaN, integers that fit int64 as int64).
class RandomManifest {
 public:
  // The seed alone decides all later output.
  explicit RandomManifest(unsigned seed) : rng_(seed) {}

  TarqManifest make(int models, int tests_per_model);

  // The length counts pieces, 0 to max_len of them, not bytes. Each piece is appended whole, so
  // multi-byte sequences are never split and the result stays valid UTF-8 while still needing
  // escapes.
  std::string text(std::size_t max_len) {
    static constexpr std::string_view pieces[] = {"a",
                                                  "z",
                                                  "_",
                                                  " ",
                                                  ".",
                                                  "\"",
                                                  "\\",
                                                  "/",
                                                  "\n",
                                                  "\t",
                                                  "\x01",
                                                  "\x7f",
                                                  "\xc3\xa9",
                                                  "\xe2\x82\xac",
                                                  "\xf0\x9f\x98\x80",
                                                  "select",
                                                  "{{ ref('x') }}"};
    std::string s;
    const std::size_t n = pick(max_len + 1);
    for (std::size_t i = 0; i < n; ++i) s += pieces[pick(std::size(pieces))];
    return s;
  }
  // Returns 0 when n is 0 instead of taking a remainder by zero.
  std::size_t pick(std::size_t n) { return n == 0 ? 0 : rng_() % n; }
  // Holds 0 to max_count strings.
  std::vector<std::string> texts(std::size_t max_count, std::size_t max_len) {
    std::vector<std::string> v(pick(max_count + 1));
    for (auto& s : v) s = text(max_len);
    return v;
  }
  JsonValue value(int depth) {
    // Beyond depth 3 only the six scalar cases can be chosen, so each container holds only scalars
    // by depth 4 and the nesting ends.
    switch (pick(depth > 3 ? 6 : 8)) {
      case 0:
        return JsonValue();
      case 1:
        return JsonValue(pick(2) == 1);
      case 2:
        // rng_() >> 1 lies in [0, 2^63); subtracting 2^62 gives [-2^62, 2^62), which always fits
        // int64.
        return JsonValue(static_cast<std::int64_t>(rng_() >> 1) - (std::int64_t{1} << 62));
      case 3:
        // 2^63 up to 2^63 + 999 lies just above the int64 maximum, so these values stay uint64.
        return JsonValue(std::uint64_t{9223372036854775808ULL} + rng_() % 1000);
      case 4: {
        std::uniform_real_distribution<double> d(-1e6, 1e6);
        const double x = d(rng_);
        // The magnitude is at most 1e6 × 1e300 = 1e306, below the double maximum, so every value
        // is finite and no NaN or infinity appears.
        return JsonValue(pick(3) == 0 ? x * 1e300 : pick(2) == 0 ? x * 1e-300 : x);
      }
      case 5:
        return JsonValue(text(6));
      case 6: {
        JsonValue::Array a(pick(4));
        for (auto& e : a) e = value(depth + 1);
        return JsonValue(std::move(a));
      }
      default: {
        JsonValue::Object o;
        // Random keys can repeat, and a repeat overwrites the earlier entry, so the object may
        // hold fewer entries than picked.
        for (std::size_t i = pick(4); i > 0; --i) o[text(3)] = value(depth + 1);
        return JsonValue(std::move(o));
      }
    }
  }
  JsonMap config() {
    JsonMap m;
    for (std::size_t i = pick(4); i > 0; --i) m[text(4)] = value(0);
    return m;
  }
  // Absent half the time.
  std::optional<std::string> maybe_text() {
    if (pick(2) == 0) return std::nullopt;
    return text(5);
  }

 private:
  std::mt19937_64 rng_;
};

inline TarqManifest RandomManifest::make(int models, int tests_per_model) {
  TarqManifest m;
  m.version = text(3);
  m.generated_at = rng_();
  m.project_path = text(4);
  m.project_name = text(4);
  for (int i = 0; i < models; ++i) {
    ModelInfo x;
    // The index suffix keeps model names distinct, so no model and no "model." lineage node
    // replaces another. Test names get the same protection through the i_t suffix.
    x.name = text(4) + std::to_string(i);
    x.path = text(6);
    x.raw_sql = text(40);
    // compiled_sql is filled one time in four and left empty otherwise.
    x.compiled_sql = pick(4) == 0 ? text(5) : "";
    x.refs = texts(3, 4);
    for (std::size_t k = pick(3); k > 0; --k) x.sources.emplace_back(text(3), text(3));
    x.vars = texts(2, 3);
    x.macros = texts(2, 3);
    x.config = config();
    x.tags = texts(2, 2);
    x.description = text(8);
    for (std::size_t k = pick(3); k > 0; --k) {
      x.columns[text(3)] = ColumnInfo{text(5), texts(2, 2), texts(2, 2)};
    }
    x.depends_on = {texts(3, 4), texts(2, 4), texts(2, 4)};
    x.database = text(2);
    x.schema = text(2);
    x.alias = text(2);
    for (int t = 0; t < tests_per_model; ++t) {
      TestInfo ti;
      ti.name = text(5) + std::to_string(i) + "_" + std::to_string(t);
      ti.path = text(4);
      ti.type = pick(2) == 0 ? TestType::Generic : TestType::Singular;
      ti.target.model = maybe_text();
      if (pick(2) == 0) ti.target.source = TextPair{text(2), text(2)};
      ti.target.column = maybe_text();
      ti.test_metadata = {maybe_text(), config(), text(3), texts(2, 2)};
      ti.depends_on = {texts(2, 4), texts(1, 4), texts(1, 4)};
      m.tests[ti.name] = ti;
    }
    // Keyed by the random path, so two models may share one hash entry.
    m.file_hashes[x.path] = text(8);
    m.lineage.nodes["model." + x.name] = LineageNode{"model", x.name, value(0)};
    // Added for about half of the models, with a random source name.
    if (pick(2) == 0) m.lineage.edges.push_back({text(4), "model." + x.name, "ref"});
    m.models[x.name] = std::move(x);
  }
  for (std::size_t s = pick(4); s > 0; --s) {
    SourceInfo src;
    // The loop counter suffix keeps source names distinct; table names are random and may
    // overwrite one another.
    src.name = text(3) + std::to_string(s);
    src.database = maybe_text();
    src.schema = maybe_text();
    src.description = text(4);
    src.path = pick(4) == 0 ? text(3) : "";
    for (std::size_t t = pick(3); t > 0; --t) {
      SourceTable tab{text(3), text(4), text(3), {}};
      if (pick(3) == 0) tab.columns[text(2)] = ColumnInfo{text(3), {}, {}};
      src.tables[tab.name] = tab;
    }
    m.sources[src.name] = src;
  }
  for (std::size_t k = pick(4); k > 0; --k) {
    // Macro names are random, so a repeated name overwrites an earlier macro.
    MacroInfo mac{text(4), text(4), text(4), text(20), texts(2, 3), {}, texts(2, 3)};
    for (std::size_t p = pick(3); p > 0; --p) mac.sources.emplace_back(text(2), text(2));
    m.macros[mac.name] = mac;
  }
  m.stats.total_models = rng_();
  m.stats.total_sources = rng_();
  m.stats.total_macros = rng_();
  m.stats.total_tests = rng_();
  // Two 64-bit draws are combined into the high and low halves, so processing_time_ms spans the
  // full u128 range.
  m.stats.processing_time_ms = (static_cast<unsigned __int128>(rng_()) << 64) | rng_();
  return m;
}

}  // namespace vorn::testing
