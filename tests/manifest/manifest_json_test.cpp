/*
 * Checks the manifest JSON writer and reader. It pins the writer's exact pretty layout against a
 * golden file and an inline literal, and round-trips random manifests. It checks the member
 * writers that other documents reuse. It checks the reader's error messages and positions over
 * tables of malformed texts. The Doc helper assembles a minimal valid manifest text whose parts
 * each case swaps, so a case changes only the piece it exercises.
 */
#include "manifest/manifest_json.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "base/json_reader.hpp"
#include "manifest/manifest_file.hpp"
#include "manifest/manifest_samples.hpp"
#include "support/manifest_text.hpp"

namespace vorn {
namespace {

// Relies on the VORN_SOURCE_DIR macro so the data file is found whatever the working directory is.
std::string data_path(const char* name) {
  return std::string(VORN_SOURCE_DIR) + "/tests/manifest/data/" + name;
}

// Binary mode keeps line endings byte-exact for the golden comparison. A file that cannot be
// opened yields an empty string, so the comparison fails instead of the test crashing.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Compares the pretty output of the sample manifest byte for byte with the stored file. The last
// check requires the writer to end without a newline.
TEST(ManifestJson, GoldenLayout) {
  const std::string text = manifest_to_json(testing::sample_manifest());
  const std::string path = data_path("sample_manifest.json");
  // With VORN_GOLDEN_UPDATE set, the file is rewritten from the current output. The temporary
  // stream is closed at the end of the statement, before slurp reads it, so the comparison then
  // passes by construction.
  if (std::getenv("VORN_GOLDEN_UPDATE")) std::ofstream(path, std::ios::binary) << text;
  EXPECT_EQ(text, slurp(path));
  EXPECT_NE(text.back(), '\n');
}

// Reads the stored file, not fresh writer output, so a reader change that breaks files already on
// disk is caught even when writer and reader still agree with each other.
TEST(ManifestJson, GoldenFileReadsBack) {
  auto m = manifest_from_json(slurp(data_path("sample_manifest.json")));
  ASSERT_TRUE(m) << m.error().message();
  // Non-finite floats are written null, so they come back null.
  TarqManifest expected = testing::sample_manifest();
  // Only the NaN and the two infinities in the sample's float table are replaced. Finite entries
  // such as -0.0, 1e23 and 1e-7 must come back exactly.
  auto& floats = *expected.models["orders"].config["floats"].as_array();
  for (auto& f : floats) {
    if (const double* d = std::get_if<double>(&f.storage()); d && !std::isfinite(*d))
      f = JsonValue();
  }
  EXPECT_EQ(*m, expected);
}

// Each seed builds a different manifest. It must decode equal, re-encode to the identical text (so
// the layout is stable after one pass), and fit within the size estimate.
TEST(ManifestJson, RandomManifestsRoundTrip) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    testing::RandomManifest gen(seed);
    // The model count is seed % 7 and the tests per model seed % 3. For example, seed 14 gives 0
    // models and so no tests at all, which exercises empty maps.
    const TarqManifest m = gen.make(static_cast<int>(seed % 7), static_cast<int>(seed % 3));
    const std::string text = manifest_to_json(m);
    auto back = manifest_from_json(text);
    ASSERT_TRUE(back) << "seed " << seed << ": " << back.error().message();
    EXPECT_TRUE(*back == m) << "seed " << seed;
    EXPECT_EQ(manifest_to_json(*back), text) << "seed " << seed;
    // The writer's size estimate keeps the buffer from growing.
    EXPECT_GE(estimate_manifest_size(m), text.size()) << "seed " << seed;
  }
}

// Pins the layout of a manifest with only a version. The indent is two spaces and keys come in a
// fixed order. Empty maps and lists stay on one line as {} and []. lineage and stats are always
// written in full, even when all values are zero.
TEST(ManifestJson, EmptyManifestLayout) {
  TarqManifest m;
  m.version = "1.0";
  EXPECT_EQ(manifest_to_json(m),
            "{\n"
            "  \"version\": \"1.0\",\n"
            "  \"generated_at\": 0,\n"
            "  \"project_path\": \"\",\n"
            "  \"project_name\": \"\",\n"
            "  \"models\": {},\n"
            "  \"sources\": {},\n"
            "  \"macros\": {},\n"
            "  \"tests\": {},\n"
            "  \"lineage\": {\n"
            "    \"nodes\": {},\n"
            "    \"edges\": []\n"
            "  },\n"
            "  \"stats\": {\n"
            "    \"total_models\": 0,\n"
            "    \"total_sources\": 0,\n"
            "    \"total_macros\": 0,\n"
            "    \"total_tests\": 0,\n"
            "    \"processing_time_ms\": 0\n"
            "  },\n"
            "  \"file_hashes\": {}\n"
            "}");
}

// Some helpers take the key as an argument (refs, config). write_source_pairs and write_macros
// write fixed keys themselves. write_columns and write_test_info write only a value after a key
// the caller set. A default ColumnInfo still writes all three members, and unset optional test
// targets are written as null.
TEST(ManifestJson, MemberWritersForOtherDocuments) {
  JsonWriter w;
  w.begin_object();
  write_string_list(w, "refs", {"a"});
  write_source_pairs(w, {{"raw", "orders"}});
  write_value_map(w, "config", {});
  write_macros(w, {});
  w.key("columns");
  write_columns(w, {{"id", ColumnInfo{}}});
  w.key("tests");
  w.begin_array();
  TestInfo t;
  t.name = "n";
  t.type = TestType::Singular;
  write_test_info(w, t);
  w.end_array();
  w.end_object();
  EXPECT_EQ(std::move(w).take(),
            R"({
  "refs": [
    "a"
  ],
  "sources": [
    [
      "raw",
      "orders"
    ]
  ],
  "config": {},
  "macros": {},
  "columns": {
    "id": {
      "description": "",
      "tests": [],
      "tags": []
    }
  },
  "tests": [
    {
      "name": "n",
      "path": "",
      "type": "singular",
      "target": {
        "model": null,
        "source": null,
        "column": null
      },
      "test_metadata": {
        "test_name": null,
        "config": {},
        "description": "",
        "tags": []
      },
      "depends_on": {
        "models": [],
        "sources": [],
        "macros": []
      }
    }
  ]
})");
}

// A manifest text whose parts can be swapped for the case at hand.
struct Doc {
  std::string models = "{}";
  std::string sources = "{}";
  std::string macros = "{}";
  // Holds its own leading comma, so setting it to an empty string drops the "tests" key entirely
  // rather than leaving a dangling separator.
  std::string tests = R"(, "tests": {})";
  std::string lineage = R"({"nodes": {}, "edges": []})";
  std::string stats =
      R"({"total_models": 0, "total_sources": 0, "total_macros": 0, "total_tests": 0,)"
      R"( "processing_time_ms": 0})";
  std::string extra;  // inserted after "version"
  // Keys follow the writer's order, with generated_at 1, project_path "." and project_name "p". No
  // file_hashes key is ever emitted, so every Doc also relies on file_hashes being optional.
  std::string text() const {
    return R"({"version": "1.0")" + extra + R"(, "generated_at": 1, "project_path": ".",)" +
           R"( "project_name": "p", "models": )" + models + R"(, "sources": )" + sources +
           R"(, "macros": )" + macros + tests + R"(, "lineage": )" + lineage + R"(, "stats": )" +
           stats + "}";
  }
};

// The given text becomes the value of a single model keyed "m"; all other parts stay valid.
Doc with_model(const std::string& model) {
  Doc d;
  d.models = R"({"m": )" + model + "}";
  return d;
}

// The given text becomes the single test keyed "t".
Doc with_test(const std::string& test) {
  Doc d;
  d.tests = R"(, "tests": {"t": )" + test + "}";
  return d;
}

// Replaces the whole stats value, object or array.
Doc with_stats(const std::string& stats) {
  Doc d;
  d.stats = stats;
  return d;
}

// The manifest object, the models map, the model object and its config map are four levels, so
// levels - 4 array brackets bring the total to levels. For example, nested(128) adds 124 brackets
// and must fail, while nested(127) adds 123 and must pass.
std::string nested(int levels) {
  // The top-level object is the first level; the config's values add more.
  std::string open, close;
  for (int i = 0; i < levels - 4; ++i) {
    open += "[";
    close += "]";
  }
  return R"({"name": "m", "path": "p", "raw_sql": "", "config": {"k": )" + open + close + "}}";
}

// Every case must fail. Its message must start with the expected text followed by " at line " and
// contain " column ", except the UTF-8 message, which carries no position.
TEST(ManifestJson, DecodeFailures) {
  // A test object cut off after "type": so that each case appends its own kind value and closing
  // brace.
  const std::string generic_test = R"({"name": "t", "path": "p", "type": )";
  const struct {
    std::string text;
    std::string message;  // without the position
  } cases[] = {
      {"", "EOF while parsing a value"},
      {"  \n ", "EOF while parsing a value"},
      {"[]", "invalid length 0, expected struct TarqManifest with 11 elements"},
      {"\"x\"", "invalid type: string \"x\", expected struct TarqManifest"},
      {"42", "invalid type: integer `42`, expected struct TarqManifest"},
      {R"({"version": "1.0")", "EOF while parsing an object"},
      {R"({"version": "1.0", "version": "2"})", "duplicate field `version`"},
      {R"({"version": "1.0"})", "missing field `generated_at`"},
      {R"({"version": "1.0", "versio\u006e": "2"})", "duplicate field `version`"},
      {Doc().text() + "\n{}", "trailing characters"},
      {Doc().text() + " x", "trailing characters"},
      {Doc().text() + "}", "trailing characters"},
      {"]" + Doc().text(), "expected value"},
      {with_model("[\"m\", \"p\"]").text(),
       "invalid length 2, expected struct ModelInfo with 16 elements"},
      {with_model("[]").text(), "invalid length 0, expected struct ModelInfo with 16 elements"},
      {with_model(R"(["m", "p", "s", "", [], [], [], [], {}, [], "", {}, {}, "", "", "", "x"])")
           .text(),
       "trailing characters"},
      {with_model(R"(["m", "p", "s", "", [], [], [], [], {}, [], "", {}, {}, "", "", "",])").text(),
       "trailing comma"},
      {with_model(R"({"name": "m", "path": "p"})").text(), "missing field `raw_sql`"},
      {with_model(R"({"path": "p", "raw_sql": ""})").text(), "missing field `name`"},
      {with_model(R"({"name": "m", "raw_sql": ""})").text(), "missing field `path`"},
      {with_model(R"({"name": "m", "path": "p", "raw_sql": "", "name": "n"})").text(),
       "duplicate field `name`"},
      {with_model(R"({"name": 5, "path": "p", "raw_sql": ""})").text(),
       "invalid type: integer `5`, expected a string"},
      {with_model(R"({"name": "m", "path": "p", "raw_sql": "", "refs": "a"})").text(),
       "invalid type: string \"a\", expected a sequence"},
      {with_model(R"({"name": "m", "path": "p", "raw_sql": "", "refs": [null]})").text(),
       "invalid type: null, expected a string"},
      {with_model(R"({"name": "m", "path": "p", "raw_sql": "", "config": []})").text(),
       "invalid type: sequence, expected a map"},
      {with_model(R"({"name": "m", "path": "p", "raw_sql": "", "sources": [["a"]]})").text(),
       "invalid length 1, expected a tuple of size 2"},
      {with_model(R"({"name": "m", "path": "p", "raw_sql": "", "sources": [["a", "b", "c"]]})")
           .text(),
       "trailing characters"},
      {with_model(R"({"name": "m", "path": "p", "raw_sql": "", "sources": ["a"]})").text(),
       "invalid type: string \"a\", expected a tuple of size 2"},
      {with_model(R"({"name": "m", "path": "p", "raw_sql": "", "depends_on": true})").text(),
       "invalid type: boolean `true`, expected struct DependsOn"},
      {with_model(R"({"name": "m", "path": "p", "raw_sql": "", "columns": {"c": 1.5}})").text(),
       "invalid type: floating point `1.5`, expected struct ColumnInfo"},
      {with_model("null").text(), "invalid type: null, expected struct ModelInfo"},
      {with_test(generic_test + R"("Generic"})").text(),
       "unknown variant `Generic`, expected `generic` or `singular`"},
      {with_test(generic_test + R"({"single": null}})").text(),
       "unknown variant `single`, expected `generic` or `singular`"},
      {with_test(generic_test + R"({"generic": 1}})").text(),
       "invalid type: integer `1`, expected unit variant"},
      {with_test(generic_test + R"({"generic": null, "singular": null}})").text(),
       "invalid length 2, expected a map with a single key"},
      {with_test(generic_test + R"(0})").text(),
       "invalid type: integer `0`, expected variant identifier"},
      {with_test(R"({"name": "t", "path": "p"})").text(), "missing field `type`"},
      {with_test(generic_test + R"("generic", "target": {"source": ["a"]}})").text(),
       "invalid length 1, expected a tuple of size 2"},
      {with_stats(R"({"total_sources": 0, "total_macros": 0, "processing_time_ms": 0})").text(),
       "missing field `total_models`"},
      {with_stats(R"([0, 0, 0])").text(),
       "invalid length 4, expected struct ManifestStats with 5 elements"},
      {with_stats(R"({"total_models": -1})").text(), "invalid value: integer `-1`, expected u64"},
      {with_stats(R"({"total_models": 18446744073709551616})").text(),
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {with_stats(R"({"total_models": 1.0})").text(),
       "invalid type: floating point `1.0`, expected u64"},
      {with_stats(R"({"total_models": "1"})").text(), "invalid type: string \"1\", expected u64"},
      {with_stats(R"({"total_models": 0, "total_sources": 0, "total_macros": 0,)"
                  R"( "processing_time_ms": 340282366920938463463374607431768211456})")
           .text(),
       "invalid type: floating point `3.402823669209385e38`, expected u128"},
      {with_stats(R"({"total_models": 0, "total_sources": 0, "total_macros": 0,)"
                  R"( "processing_time_ms": -5})")
           .text(),
       "invalid value: integer `-5`, expected u128"},
      {with_stats(R"({"total_models": 01})").text(), "invalid number"},
      {[] {
         Doc d;
         // The nodes map alone is not enough; edges is required too.
         d.lineage = R"({"nodes": {}})";
         return d.text();
       }(),
       "missing field `edges`"},
      {[] {
         Doc d;
         d.lineage = R"({"nodes": {"n": {"name": "x"}}, "edges": []})";
         return d.text();
       }(),
       "missing field `type`"},
      {[] {
         Doc d;
         d.sources = R"({"s": {"name": "s"}})";
         return d.text();
       }(),
       "missing field `tables`"},
      {[] {
         Doc d;
         // Each table object needs its own name even though its map key already gives one.
         d.sources = R"({"s": {"name": "s", "tables": {"t": {}}}})";
         return d.text();
       }(),
       "missing field `name`"},
      {[] {
         Doc d;
         d.macros = R"({"x": {"name": "x"}})";
         return d.text();
       }(),
       "missing field `path`"},
      {[] {
         Doc d;
         // "owner" is an unknown key, but its value is still fully parsed, so syntax faults inside
         // ignored values are reported.
         d.extra = R"(, "owner": {"a": [1, 2,]})";
         return d.text();
       }(),
       "trailing comma"},
      {[] {
         Doc d;
         d.extra = R"(, "owner": [1 2])";
         return d.text();
       }(),
       "expected `,` or `]`"},
      {[] {
         Doc d;
         d.extra = R"(, "owner": {"a" 1})";
         return d.text();
       }(),
       "expected `:`"},
      {[] {
         Doc d;
         d.extra = R"(, "owner": "\q")";
         return d.text();
       }(),
       "invalid escape"},
      {[] {
         Doc d;
         // A raw 0x01 byte inside a string, which must be escaped in JSON.
         d.extra = ", \"owner\": \"a\x01\"";
         return d.text();
       }(),
       "control character (\\u0000-\\u001F) found while parsing a string"},
      {[] {
         Doc d;
         // 0xC3 opens a two-byte UTF-8 sequence, but the closing quote follows, so the sequence is
         // cut short.
         d.extra = ", \"owner\": \"caf\xc3\"";
         return d.text();
       }(),
       "stream did not contain valid UTF-8"},
      // A fault in a later string hides no earlier one.
      {R"({"version": "1.0", "owner": {"a" 1}, "generated_at)", "expected `:`"},
      {[] {
         Doc d;
         // Two faults in one text: the array syntax fault comes first and must be the one
         // reported, even though the later string also holds a control byte.
         d.extra = ", \"owner\": [1 2], \"note\": \"a\x01\"";
         return d.text();
       }(),
       "expected `,` or `]`"},
      {"{\"version\": \"caf\xc3\" 1, \"generated_at", "stream did not contain valid UTF-8"},
      {[] {
         Doc d;
         // Here the control byte precedes the missing colon, so its error is the one reported.
         d.extra = ", \"owner\": \"a\x01\", \"note\" 1";
         return d.text();
       }(),
       "control character (\\u0000-\\u001F) found while parsing a string"},
      {with_model(nested(128)).text(), "recursion limit exceeded"},
      {[] {
         // Skipped values count too.
         Doc d;
         // The top-level object plus 127 brackets gives depth 128, the same depth that nested(128)
         // reaches, so skipped values are bounded just like read ones.
         d.extra = ", \"owner\": " + std::string(127, '[') + std::string(127, ']');
         return d.text();
       }(),
       "recursion limit exceeded"},
  };
  for (const auto& c : cases) {
    auto m = manifest_from_json(c.text);
    ASSERT_FALSE(m) << c.text;
    const std::string& msg = m.error().message();
    // Setting SHOW prints each actual message, which helps when adjusting the expected texts.
    if (std::getenv("SHOW")) std::cerr << msg << "\n";
    // This message is compared whole because it carries no position suffix.
    if (c.message == "stream did not contain valid UTF-8") {
      EXPECT_EQ(msg, c.message);
      continue;
    }
    EXPECT_TRUE(msg.starts_with(c.message + " at line ")) << msg << "\n  for: " << c.text;
    EXPECT_TRUE(msg.find(" column ") != std::string::npos) << msg;
  }
}

TEST(ManifestJson, PositionsPointWhereReadingStopped) {
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\n  \"version\": 1\n}",
       "invalid type: integer `1`, expected a string at line 2 column 14"},
      {"{\"version\": \"1\",\n \"version\": \"2\"}",
       "duplicate field `version` at line 2 column 10"},
      {"{\"version\": \"1\"\n}\n", "missing field `generated_at` at line 2 column 1"},
      {"[\"1\", 2, \"p\"\n]",
       "invalid length 3, expected struct TarqManifest with 11 elements at "
       "line 2 column 1"},
      {Doc().text() + "\n\n  x", "trailing characters at line 3 column 3"},
      {"{\"version\": \"1\",", "EOF while parsing an object at line 1 column 16"},
      // What comes before a fault is read first, and its errors come first.
      {"{\"version\": 1, \"generated_at\"",
       "invalid type: integer `1`, expected a string at line 1 column 13"},
      {"{\"version\": \"1\", \"version\": \"2\"", "duplicate field `version` at line 1 column 26"},
      {"{\"version\": \"1\"} x", "missing field `generated_at` at line 1 column 16"},
      {"{\n  \"version\": \"1\",\n  \"models\": [\n",
       "invalid type: sequence, expected a map at line 3 column 13"},
      // Also before a fault in a later string.
      {"{\n  \"version\": 1,\n  \"generated_at",
       "invalid type: integer `1`, expected a string at line 2 column 14"},
      {"{\"version\": \"1\",\n \"owner\" [],\n \"generated_at", "expected `:` at line 2 column 10"},
      {"{\"version\": \"1\", \"owner\": {\"a\": [1 2]},\n \"note\": \"a\tb\"}",
       "expected `,` or `]` at line 1 column 36"},
      {"{\"version\": \"a\tb\" \"generated_at\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 15"},
  };
  for (const auto& c : cases) {
    auto m = manifest_from_json(c.text);
    ASSERT_FALSE(m) << c.text;
    EXPECT_EQ(m.error().message(), c.message);
  }
}

TEST(ManifestJson, AcceptedForms) {
  // Array-form model of three strings; unknown keys with any value anywhere;
  // the object form of the test kind; a later duplicate map key wins; a
  // trailing line break; absent optional parts.
  Doc d;
  // Key "m" appears twice and the later array form wins. Its three strings fill name, path and
  // raw_sql, and every other field keeps its default, as checked below.
  d.models = R"({"m": {"name": "old", "path": "p", "raw_sql": ""},
                 "m": ["m", "models/m.sql", "select 1"],
                 "n": {"owner": {"deep": [[{"x": null}], -1.5e300, "\u00e9"]}, "name": "n",
                       "path": "p", "raw_sql": "", "columns": {"c": {"tags": ["t"], "x": 1}}}})";
  // "t" gives its kind in the single-key map form with a null value; "u" is a three-element array
  // test.
  d.tests = R"(, "tests": {"t": {"name": "t", "path": "p", "type": {"singular": null}, "x": []},
                           "u": ["u", "p", {"generic": null}]})";
  // The stats hold the largest u64 and the largest u128, plus an unknown "extra" key that is
  // ignored.
  d.stats = R"({"total_models": 18446744073709551615, "total_sources": 0, "total_macros": 0,
               "processing_time_ms": 340282366920938463463374607431768211455, "extra": true})";
  d.extra = R"(, "owner": "me", "na\u006de": "ignored")";
  auto m = manifest_from_json(d.text() + "\n");
  ASSERT_TRUE(m) << m.error().message();
  ASSERT_EQ(m->models.size(), 2u);
  const ModelInfo& model = m->models.at("m");
  EXPECT_EQ(model.name, "m");
  EXPECT_EQ(model.path, "models/m.sql");
  EXPECT_EQ(model.raw_sql, "select 1");
  EXPECT_TRUE(model.refs.empty() && model.config.empty() && model.alias.empty());
  EXPECT_EQ(m->models.at("n").columns.at("c").tags, std::vector<std::string>{"t"});
  EXPECT_EQ(m->tests.at("t").type, TestType::Singular);
  EXPECT_EQ(m->tests.at("u").type, TestType::Generic);
  EXPECT_EQ(m->stats.total_models, UINT64_MAX);
  EXPECT_EQ(m->stats.total_tests, 0u);
  EXPECT_EQ(m->stats.processing_time_ms, ~static_cast<unsigned __int128>(0));
  EXPECT_EQ(m->project_name, "p");

  // tests and file_hashes may be absent; every record may be an array.
  Doc bare;
  // The empty string removes the "tests" key entirely, so it must default to an empty map.
  bare.tests = "";
  // Lineage as a [nodes, edges] pair. A two-element node has no data, which reads as null. An edge
  // is a triple whose second element is the target.
  bare.lineage = R"([{"model.p.a": ["model", "a"]}, [["x", "y", "ref"]]])";
  // A null database reads as an absent optional. The one-element table array sets only the name,
  // leaving identifier empty.
  bare.sources = R"({"s": ["s", null, "sch", "", "", {"t": ["t"]}]})";
  // Positional stats: the fourth element is total_tests and the fifth is processing_time_ms.
  bare.stats = R"([1, 2, 3, 4, 5])";
  auto b = manifest_from_json(bare.text());
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_TRUE(b->tests.empty());
  EXPECT_TRUE(b->file_hashes.empty());
  EXPECT_TRUE(b->lineage.nodes.at("model.p.a").data.is_null());
  EXPECT_EQ(b->lineage.edges.at(0).to, "y");
  EXPECT_FALSE(b->sources.at("s").database.has_value());
  EXPECT_EQ(b->sources.at("s").schema, "sch");
  EXPECT_EQ(b->sources.at("s").tables.at("t").identifier, "");
  EXPECT_EQ(b->stats.processing_time_ms, 5u);
  EXPECT_EQ(b->stats.total_tests, 4u);

  // 127 levels are fine.
  auto deep = manifest_from_json(with_model(nested(127)).text());
  EXPECT_TRUE(deep) << deep.error().message();
}

}  // namespace
}  // namespace vorn
