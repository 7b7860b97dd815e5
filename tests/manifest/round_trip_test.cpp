// The query commands report from the manifest they built instead of reading
// the saved file back, which is only right when the file reads back as that
// very manifest. This holds it over every fixture project, the example, a
// project of awkward values and generated projects.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "manifest/build.hpp"
#include "manifest/manifest_file.hpp"
#include "manifest/manifest_json.hpp"
#include "support/manifest_text.hpp"

namespace vorn {
namespace {

namespace fs = std::filesystem;

const fs::path kSource = fs::path(VORN_SOURCE_DIR);

class RoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vorn_round_trip_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override { fs::remove_all(root_); }

  // A copy of `project`, so that saving writes nothing into the sources.
  fs::path copy_of(const fs::path& project, const std::string& name) {
    const fs::path to = root_ / name;
    fs::copy(project, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    return to;
  }

  // Builds and saves `project`; the saved file must read back as the
  // manifest handed on, and hold exactly its text.
  void expect_round_trip(const fs::path& project) {
    SCOPED_TRACE(project.string());
    Result<TarqManifest> built = build_saved_manifest(project);
    if (!built) return;  // a project that does not build has no manifest
    Result<TarqManifest> loaded = load_manifest(project);
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_TRUE(*loaded == *built);
    std::ifstream in(project / "target" / "vorn_manifest.json", std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(text, manifest_to_json(*built));
    ++checked_;
  }

  fs::path root_;
  int checked_ = 0;
};

TEST_F(RoundTrip, FixtureProjectsAndTheExample) {
  std::vector<fs::path> projects{kSource / "examples" / "shop"};
  for (const auto& entry : fs::recursive_directory_iterator(kSource / "tests" / "fixtures")) {
    if (entry.path().filename() == "tarq_project.yml" && entry.is_regular_file()) {
      projects.push_back(entry.path().parent_path());
    }
  }
  int n = 0;
  for (const fs::path& project : projects) {
    expect_round_trip(copy_of(project, "p" + std::to_string(n++)));
  }
  EXPECT_GT(checked_, 3);
}

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// Values whose text form is easy to get wrong: floats, integers beyond 64
// bits, non-finite numbers, empty texts beside absent ones, escapes, NUL and
// characters beyond the Basic Multilingual Plane.
TEST_F(RoundTrip, AwkwardValues) {
  const fs::path p = root_ / "awkward";
  write(p / "tarq_project.yml",
        "name: awk\nversion: '1.0'\nprofile: awk\n"
        "models:\n  awk:\n    +ratio: 0.1\n    +big: 123456789012345678901234567890\n"
        "    +top: 18446744073709551615\n    +low: -9223372036854775808\n"
        "    +inf: .inf\n    +nan: .nan\n    +neg_zero: -0.0\n    +tiny: 5.0e-324\n"
        "    +text: \"tab\\tquote\\\" nul\\0 \\U0001F600 \\u00e9\"\n"
        "    +nested: {a: [1, 2.5, {b: null}], c: ~}\n");
  write(p / "models" / "ünïcode_😀.sql",
        "{{ config(materialized='table', n=-42, flag=true, label='x\\'y') }}\n"
        "select '\\u0000', '\x7f', 'é😀' from {{ ref('other') }}\n"
        "join {{ source('raw', 'orders') }} using (id)\n");
  write(p / "models" / "other.sql", "select 1 as id\n");
  write(p / "models" / "empty.sql", "");
  write(p / "models" / "schema.yml",
        "version: 2\n"
        "sources:\n"
        "  - name: raw\n    database: ''\n    tables:\n"
        "      - name: orders\n        identifier: ''\n        description: ''\n"
        "  - name: bare\n    tables: []\n"
        "models:\n"
        "  - name: other\n    description: ''\n    columns:\n"
        "      - name: id\n        tests:\n          - unique\n          - not_null\n"
        "          - accepted_values:\n              values: [1, 2.5, 'three', ~, true]\n"
        "              quote: false\n"
        "      - name: '😀'\n        description: \"line\\nbreak\"\n");
  write(p / "tests" / "singular_check.sql", "select * from {{ ref('other') }} where id < 0\n");
  write(p / "macros" / "m.sql",
        "{% macro m(a, b='x') %}{{ a }} || '{{ b }}'{% endmacro %}\n"
        "{% test positive(model, column_name) %}select 1{% endtest %}\n");
  expect_round_trip(p);
  EXPECT_EQ(checked_, 1);
}

TEST_F(RoundTrip, GeneratedProjects) {
  for (int models : {40, 300}) {
    const fs::path p = root_ / ("gen_" + std::to_string(models));
    const std::string command = "python3 '" + (kSource / "bench" / "generate.py").string() + "' '" +
                                p.string() + "' --models " + std::to_string(models) + " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    expect_round_trip(p);
  }
  EXPECT_EQ(checked_, 2);
}

// Work given to run beside the save sees the built manifest and is done when
// the build returns, also when the save fails.
TEST_F(RoundTrip, WorkBesideTheSave) {
  const fs::path p = copy_of(kSource / "examples" / "shop", "beside");
  std::size_t seen_models = 0;
  int runs = 0;
  Result<TarqManifest> built = build_saved_manifest(p, [&](const TarqManifest& m) {
    seen_models = m.models.size();
    ++runs;
  });
  ASSERT_TRUE(built) << built.error().message();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(seen_models, built->models.size());
  EXPECT_GT(seen_models, 0u);

  fs::remove_all(p / "target");
  write(p / "target", "not a folder");
  runs = 0;
  Result<TarqManifest> failed = build_saved_manifest(p, [&](const TarqManifest&) { ++runs; });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), os_error_text(EEXIST));
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace vorn
