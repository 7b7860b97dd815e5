// Large manifests are decoded in parallel: the records and the errors must be
// those of the sequential reader.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "manifest/manifest_file.hpp"
#include "manifest/manifest_json.hpp"
#include "manifest/manifest_samples.hpp"
#include "support/manifest_text.hpp"

namespace vorn {
namespace {

// The document threshold is set where no text can reach it, so decoding stays sequential and gives
// the reference records and errors.
const JsonParallelLimits kSequential{.document_bytes = SIZE_MAX};
// Runs of a few entries, so that small texts cross many run boundaries.
const JsonParallelLimits kSmallRuns{.document_bytes = 0, .map_bytes = 4096, .run_bytes = 2048};

// The reserve leaves simdjson's required readable padding past the end of the text. assign after
// reserve keeps that capacity without changing the length.
std::string padded(const std::string& text) {
  std::string s;
  s.reserve(text.size() + simdjson::SIMDJSON_PADDING);
  s.assign(text);
  return s;
}

// The optional report lets tests see how many maps and runs were split and whether the reader fell
// back.
Result<TarqManifest> decode(const std::string& text, const JsonParallelLimits& limits,
                            JsonParallelReport* report = nullptr) {
  return manifest_from_padded_json(padded(text), limits, report);
}

// The manifest as the writer writes it, but with the models in the given
// order, keys written as given (already JSON text, quotes included).
std::string with_models(const TarqManifest& m,
                        const std::vector<std::pair<std::string, const ModelInfo*>>& models) {
  // Each model is written compactly with ",\n" between entries. The map is then spliced into the
  // writer's output for the manifest with its models removed, by replacing the empty `"models":
  // {}` text.
  std::string models_text = "{";
  for (const auto& [key, model] : models) {
    JsonWriter w(JsonWriter::Style::Compact);
    write_model_info(w, *model);
    // A size above 1 means something beyond the opening brace has been written, so a separator is
    // needed.
    if (models_text.size() > 1) models_text += ",\n";
    models_text += key + ": " + std::string(w.view());
  }
  models_text += "}";
  TarqManifest rest = m;
  rest.models.clear();
  std::string text = manifest_to_json(rest);
  const std::string empty = "\"models\": {}";
  const std::size_t at = text.find(empty);
  text.replace(at, empty.size(), "\"models\": " + models_text);
  return text;
}

// Gives the key as quoted JSON text with any needed escapes.
std::string json_key(std::string_view key) {
  std::string s;
  append_json_string(s, key);
  return s;
}

// 9000 models make the text larger than the default document threshold, so the default limits take
// the parallel path. Report counts are checked only when parallel decoding is available on the
// platform. The same text is then decoded again with tiny runs.
TEST(ManifestParallel, LargeManifestReadsBackEqual) {
  const TarqManifest m = testing::RandomManifest(11).make(9000, 2);
  const std::string text = manifest_to_json(m);
  ASSERT_GE(text.size(), JsonParallelLimits{}.document_bytes);
  JsonParallelReport report;
  auto back = decode(text, JsonParallelLimits{}, &report);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_TRUE(*back == m);
  if (json_parallel_available()) {
    EXPECT_EQ(report.maps, 3u);  // models, tests, lineage nodes
    EXPECT_GT(report.runs, 8u);
    EXPECT_FALSE(report.fell_back);
  }
  auto small_runs = decode(text, kSmallRuns, &report);
  ASSERT_TRUE(small_runs);
  EXPECT_TRUE(*small_runs == m);
}

TEST(ManifestParallel, KeysOutOfOrderRepeatedAndEscaped) {
  TarqManifest m = testing::RandomManifest(5).make(600, 1);
  // Entries in reverse order; every fifth also given earlier with other
  // contents, which the later one replaces; some keys escaped though they
  // need not be.
  std::vector<std::pair<std::string, const ModelInfo*>> order;
  // The reserve keeps pointers into stale valid while entries are added, because at most one stale
  // copy per model is pushed.
  std::vector<ModelInfo> stale;
  stale.reserve(m.models.size());
  int i = 0;
  for (auto it = m.models.rbegin(); it != m.models.rend(); ++it, ++i) {
    const std::string& name = it->first;
    if (i % 5 == 0) {
      stale.push_back(it->second);
      stale.back().raw_sql = "stale";
      stale.back().columns.clear();
      // The stale copy goes a third of the way into the order so far, always ahead of the real
      // entry appended next, so the later real entry must replace it.
      order.insert(order.begin() + static_cast<std::ptrdiff_t>(order.size() / 3),
                   std::pair<std::string, const ModelInfo*>(json_key(name), &stale.back()));
    }
    std::string key = json_key(name);
    if (i % 7 == 0 && name.size() > 1 && name[0] >= 'a' && name[0] <= 'z') {
      key = fmt::format("\"\\u{:04x}{}", name[0], key.substr(2));
    }
    order.emplace_back(key, &it->second);
  }
  const std::string text = with_models(m, order);
  // The sequential decode is checked against m first, so the parallel results below are compared
  // with a known-good reading.
  auto expected = decode(text, kSequential);
  ASSERT_TRUE(expected) << expected.error().message();
  EXPECT_TRUE(*expected == m);
  for (const JsonParallelLimits& limits :
       {kSmallRuns, JsonParallelLimits{.document_bytes = 0, .map_bytes = 0, .run_bytes = 1}}) {
    JsonParallelReport report;
    auto got = decode(text, limits, &report);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_TRUE(*got == m);
    if (json_parallel_available()) {
      EXPECT_GT(report.runs, 20u);
      EXPECT_FALSE(report.fell_back);
    }
  }
}

TEST(ManifestParallel, ErrorsInsideRunsReadAsSequentialOnes) {
  const TarqManifest m = testing::RandomManifest(3).make(800, 3);
  const std::string text = manifest_to_json(m);
  // The `n`-th occurrence of `what` from the middle of the text on, where
  // the tests map lies, replaced.
  auto replaced = [&](const std::string& what, const std::string& with, int n = 1) {
    // The search starts from the middle, and at + 1 makes n = 1 find the first match after it. If
    // there is no match the text is left unchanged, which the ASSERT_NE below catches.
    std::size_t at = text.size() / 2;
    for (int k = 0; k < n; ++k) at = text.find(what, at + 1);
    std::string t = text;
    if (at != std::string::npos) t.replace(at, what.size(), with);
    return t;
  };
  // 130 levels inside a config value exceed the depth limit.
  const std::string deep = std::string(130, '[') + std::string(130, ']');
  const std::string cases[] = {
      replaced("\"type\": \"generic\"", "\"type\": \"Generic\""),
      replaced("\"type\": \"singular\"", "\"type\": {\"singular\": 1}", 3),
      replaced("\"path\": ", "\"paht\": ", 5),
      replaced("\"name\": ", "\"name\": 5, \"x\": ", 2),
      replaced("\"name\": ", "\"name\": \"\\q\", \"x\": "),
      replaced("\"name\": ", "\"name\": \"\\ud800\", \"x\": "),
      replaced("\"config\": {", "\"config\": {\"deep\": " + deep + ",", 4),
      replaced("\"depends_on\": {", "\"depends_on\": {\"models\": [1],", 2),
      replaced("\"test_metadata\": {", "\"test_metadata\": 5, \"x\": {", 2),
      replaced("},\n    \"", "}\n    \"", 3),
      replaced("},\n    \"", "},\n    ", 2),
      replaced("},\n    \"", "}, 7, \"", 2),
      replaced("\"name\": \"", "\"name\": \"\x01", 6),
      replaced("\"name\": \"", "\"name\": \"\xff", 6),
      text.substr(0, text.size() / 2 + 100),
  };
  for (const std::string& t : cases) {
    ASSERT_NE(t, text);
    auto expected = decode(t, kSequential);
    // The pointer difference gives the index of the failing case.
    ASSERT_FALSE(expected) << (&t - cases);
    auto got = decode(t, kSmallRuns);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), expected.error().message()) << (&t - cases);
  }
  // An error far into the text is placed by line and column as ever.
  auto far = decode(cases[0], kSmallRuns);
  ASSERT_FALSE(far);
  EXPECT_TRUE(
      far.error().message().starts_with("unknown variant `Generic`, expected `generic` or "
                                        "`singular` at line "))
      << far.error().message();
  // Nine characters skip " at line " to reach the line number.
  const std::size_t line =
      std::stoul(far.error().message().substr(far.error().message().find(" at line ") + 9));
  EXPECT_GT(line, static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n') / 2));
}

}  // namespace
}  // namespace vorn
