#include <gtest/gtest.h>

#include "manifest/manifest_file.hpp"
#include "manifest/manifest_json.hpp"
#include "manifest/manifest_samples.hpp"
#include "support/manifest_text.hpp"

namespace vorn {
namespace {

std::string write_with(const TarqManifest& m, const ManifestWriteOptions& options,
                       JsonWriter::Style style = JsonWriter::Style::Pretty) {
  JsonWriter w(style);
  write_manifest(w, m, options);
  return std::move(w).take();
}

// Through a small streaming buffer, as a save writes.
std::string stream_with(const TarqManifest& m, const ManifestWriteOptions& options) {
  std::string text;
  JsonWriter w(JsonWriter::Style::Pretty, 4096, [&](std::string_view piece) {
    text += piece;
    return true;
  });
  write_manifest(w, m, options);
  EXPECT_TRUE(w.flush());
  return text;
}

TEST(ManifestWrite, RunsWrittenInParallelGiveTheSequentialText) {
  // Random texts put quotes, backslashes, control characters and non-ASCII
  // bytes into keys and values.
  const TarqManifest big = testing::RandomManifest(11).make(1500, 3);
  TarqManifest gaps = big;  // empty maps and lists between the large ones
  gaps.sources.clear();
  gaps.macros.clear();
  gaps.lineage.edges.clear();
  gaps.file_hashes.clear();
  TarqManifest tests_only;
  tests_only.tests = big.tests;
  const TarqManifest manifests[] = {big, gaps, tests_only, TarqManifest{},
                                    testing::sample_manifest()};

  ManifestWriteOptions sequential;
  sequential.parallel = false;
  const ManifestWriteOptions cases[] = {
      {true, 1, 1, 1},         // every entry a run of its own, one at a time
      {true, 1, 1, 3},         // every entry a run, a small window
      {true, 2, 3000, 2},      // a few entries a run, maps of one entry alone
      {true, 1, 1 << 30, 0},   // each map one run
      ManifestWriteOptions{},  // as saves do
  };
  for (std::size_t k = 0; k < std::size(manifests); ++k) {
    const TarqManifest& m = manifests[k];
    const std::string expected = write_with(m, sequential);
    EXPECT_EQ(manifest_to_json(m), expected) << "manifest " << k;
    EXPECT_EQ(write_with(m, {true, 1, 1, 3}, JsonWriter::Style::Compact),
              write_with(m, sequential, JsonWriter::Style::Compact))
        << "manifest " << k;
    for (std::size_t c = 0; c < std::size(cases); ++c) {
      EXPECT_EQ(write_with(m, cases[c]), expected) << "manifest " << k << " case " << c;
      EXPECT_EQ(stream_with(m, cases[c]), expected) << "manifest " << k << " case " << c;
    }
  }
}

}  // namespace
}  // namespace vorn
