/*
 * Checks the project scan end to end on temporary copies of fixture projects. It covers which
 * files collect_project_files finds and how it sorts them into model, YAML, macro and test lists,
 * and how scan_project fails on walk and read errors. It also checks what the resulting manifest
 * holds. ScanEdge scans one copy once per suite and shares the file lists and manifest across its
 * tests. The central check rebuilds the manifest from the reference stages merged in order and
 * compares map by map. Further tests cover build_manifest's printed report and save, thread counts
 * tied to project size, and YAML with byte order marks or huge aliases.
 */
#include "manifest/scan.hpp"

#include "manifest/build.hpp"
#include "manifest/project_files.hpp"
#include "manifest/schema_docs.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <new>
#include <set>
#include <sstream>

#include "base/file.hpp"
#include "base/md5.hpp"
#include "base/output.hpp"
#include "base/style.hpp"
#include "base/walk.hpp"
#include "base/worker_pool.hpp"
#include "base/yaml.hpp"
#include "manifest/manifest_file.hpp"
#include "manifest/model_files.hpp"
#include "manifest/reference_scan.hpp"
#include "support/child_process.hpp"
#include "support/failing_open.hpp"
#include "support/manifest_text.hpp"
#include "support/scan_stages.hpp"

namespace vorn {
using reference::apply_schema_yaml;
using reference::build_lineage_graph;
using reference::hash_model_files;
using reference::parse_model_files;
using reference::parse_yaml_files;

namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(VORN_SOURCE_DIR) / "tests" / "fixtures";

// A private copy of a fixture project (links kept as links), below `parent`
// inside a fresh temporary folder.
class ProjectCopy {
 public:
  // The parent parameter lets a test place the project below folders whose names could sway
  // classification, such as "tests" or ".hidden".
  explicit ProjectCopy(const std::string& fixture, const std::string& parent = "work") {
    char tmpl[] = "/tmp/vorn_scan_XXXXXX";
    // A constructor cannot use ASSERT, so a failure to create the folder aborts the test program.
    if (::mkdtemp(tmpl) == nullptr) std::abort();
    tmp_ = tmpl;
    path_ = tmp_ / parent / fixture;
    fs::create_directories(path_.parent_path());
    // copy_symlinks copies links as links, so the walk's rules for links still meet real links in
    // the copy.
    fs::copy(kFixtures / fixture, path_,
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }
  // Removes the whole temporary folder, including the parent folders made above the project.
  ~ProjectCopy() { fs::remove_all(tmp_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path tmp_;
  fs::path path_;
};

// Turns absolute paths into project-relative text, so the sets compare the same wherever the copy
// lives.
std::set<std::string> relative_set(const fs::path& root, const std::vector<std::string>& files) {
  std::set<std::string> out;
  for (const auto& f : files) out.insert(relative_path_text(root, f));
  return out;
}

// The reference scan reads files by path.
std::vector<fs::path> as_paths(const std::vector<std::string>& files) {
  return {files.begin(), files.end()};
}

// Collects a map's keys into a sorted set, so comparisons ignore the map's own order.
template <typename Map>
std::set<std::string> keys(const Map& map) {
  std::set<std::string> out;
  for (const auto& [k, v] : map) out.insert(k);
  return out;
}

// Loads the copy's project file and reports a failure through the EXPECT with the error's message.
ProjectConfig load(const fs::path& path) {
  auto config = load_project_config(path);
  EXPECT_TRUE(config.has_value()) << config.error().message();
  return std::move(*config);
}

TEST(ProjectFilesTest, SkipRulesAndClassification) {
  const ProjectCopy project("scanedge");
  auto files = collect_project_files(project.path());
  ASSERT_TRUE(files.has_value()) << files.error().message();
  const fs::path& root = project.path();
  // Skipped folders at any depth, hidden folders, links, upper-case and
  // back-up extensions are all left out; "Target" is not "target".
  EXPECT_EQ(relative_set(root, files->model_files),
            (std::set<std::string>{
                "models/orders.sql", "models/self_ref.sql", "models/staging/stg_orders.sql",
                "models/staging/legacy/old_orders.sql", "models/staging/dup.sql",
                "models/marts/dup.sql", "models/Target/kept.sql", "models/latin1.sql"}));
  EXPECT_EQ(relative_set(root, files->yaml_files),
            (std::set<std::string>{"tarq_project.yml", "models/schema.yml", "models/docs.yaml",
                                   "models/broken.yml"}));
  EXPECT_EQ(relative_set(root, files->macro_files),
            (std::set<std::string>{"macros/cents.sql", "models/macros_helpers/m.sql",
                                   "models/tests_with_macros.sql"}));
  EXPECT_EQ(relative_set(root, files->test_files),
            (std::set<std::string>{"tests/assert_orders.sql", "tests/generic_defs.sql",
                                   "models/latest_tests.sql"}));
  // Paths are the project path joined with the path below it.
  EXPECT_EQ(files->yaml_files.size(), 4u);
  // Paths begin with the project path exactly as it was passed in.
  for (const auto& f : files->model_files) EXPECT_TRUE(f.starts_with(root.native()));
}

TEST(ProjectFilesTest, FolderNamesAboveTheProjectDoNotClassify) {
  // The project sits below folders named "tests" and "macros": its models
  // must still be models.
  for (const char* parent : {"tests", "macros/tests", "latest_tests"}) {
    const ProjectCopy project("scanedge", parent);
    auto files = collect_project_files(project.path());
    ASSERT_TRUE(files.has_value());
    // The same counts as at the top level: 8 model, 3 macro and 3 test files, whichever parent
    // folder is used.
    EXPECT_EQ(files->model_files.size(), 8u) << parent;
    EXPECT_EQ(files->macro_files.size(), 3u) << parent;
    EXPECT_EQ(files->test_files.size(), 3u) << parent;
  }
}

TEST(ProjectFilesTest, DotProjectPathAndHiddenProjectFolder) {
  const ProjectCopy project("scanedge", ".hidden");
  auto hidden = collect_project_files(project.path());
  ASSERT_TRUE(hidden.has_value());
  EXPECT_EQ(hidden->model_files.size(), 8u);

  // The working directory is process-wide, so it is put back before any assertion can end the test
  // early.
  const fs::path cwd = fs::current_path();
  fs::current_path(project.path());
  auto dot = collect_project_files(".");
  fs::current_path(cwd);
  ASSERT_TRUE(dot.has_value());
  EXPECT_EQ(dot->model_files.size(), 8u);
  // With "." as the project, every collected path keeps the "./" prefix.
  EXPECT_TRUE(relative_set("", dot->model_files).contains("./models/orders.sql"));
}

// Installed as the directory opener through set_open_dir_function. It refuses only the marts
// folder, with EACCES, and opens every other path normally.
DIR* fail_on_marts(const char* path) {
  if (std::string_view(path).ends_with("/models/marts")) {
    errno = EACCES;
    return nullptr;
  }
  return ::opendir(path);
}

TEST(ScanProject, AWalkFailureEndsTheScan) {
  const ProjectCopy project("scanedge");
  const ProjectConfig config = load(project.path());
  // set_open_dir_function returns the hook it replaces. Restoring it before the ASSERT keeps later
  // tests on the real opener even when this one fails.
  const auto previous = set_open_dir_function(&fail_on_marts);
  auto manifest = scan_project(config, false);
  set_open_dir_function(previous);
  ASSERT_FALSE(manifest.has_value());
  // The message names the refused folder and the OS error, and the next check requires a single
  // error with no causes attached.
  EXPECT_EQ(manifest.error().message(), "IO error for operation on " +
                                            (project.path() / "models" / "marts").native() +
                                            ": Permission denied (os error 13)");
  EXPECT_TRUE(manifest.error().causes().empty());
}

// A file the process or the system failed to read (out of descriptors, a
// failing disk) is no unreadable file to leave out: the scan fails, naming
// it, whatever kind of file it is. A file that cannot be read for its own
// reason is left out; running out of memory is let through.
TEST(ScanProject, AFileTheSystemFailedToReadEndsTheScan) {
  const ProjectCopy project("scanedge");
  const ProjectConfig config = load(project.path());
  // The full scan first shows that orders and cents exist, so their absence under EACCES below
  // shows the file was dropped.
  auto whole = scan_project(config, false);
  ASSERT_TRUE(whole.has_value());
  ASSERT_TRUE(whole->models.contains("orders"));
  ASSERT_TRUE(whole->macros.contains("cents"));
  for (const char* file :
       {"models/schema.yml", "models/orders.sql", "macros/cents.sql", "tests/assert_orders.sql"}) {
    const std::string path = (project.path() / file).native();
    // Each of these four errors is a system failure: whichever kind of file it hits, the scan ends
    // with an IO error that names the file.
    for (int os_error : {EMFILE, ENFILE, ENOMEM, EIO}) {
      const testing_support::FailingOpen failing(path, os_error);
      auto manifest = scan_project(config, false);
      ASSERT_FALSE(manifest.has_value()) << file << " " << os_error;
      EXPECT_EQ(manifest.error(),
                Error("IO error for operation on " + path + ": " + os_error_text(os_error)));
    }
    {
      // EACCES belongs to the file itself, so the scan succeeds and only that file's content is
      // missing.
      const testing_support::FailingOpen failing(path, EACCES);
      auto manifest = scan_project(config, false);
      ASSERT_TRUE(manifest.has_value()) << file << ": " << manifest.error().message();
      if (std::string_view(file) == "models/orders.sql") {
        EXPECT_FALSE(manifest->models.contains("orders"));
      }
      if (std::string_view(file) == "macros/cents.sql") {
        EXPECT_FALSE(manifest->macros.contains("cents"));
      }
    }
    // Built with 0, this helper makes the scan throw std::bad_alloc, and the exception must pass
    // out of scan_project instead of becoming an Error.
    const testing_support::FailingOpen out_of_memory(path, 0);
    EXPECT_THROW(static_cast<void>(scan_project(config, false)), std::bad_alloc) << file;
  }
}

class ScanEdge : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so every ScanEdge test reads the same file lists and manifest.
  static void SetUpTestSuite() {
    project_ = new ProjectCopy("scanedge");
    auto files = collect_project_files(project_->path());
    ASSERT_TRUE(files.has_value());
    files_ = new ProjectFiles(std::move(*files));
    auto manifest = scan_project(load(project_->path()), false);
    ASSERT_TRUE(manifest.has_value()) << manifest.error().message();
    manifest_ = new TarqManifest(std::move(*manifest));
  }
  static void TearDownTestSuite() {
    delete manifest_;
    delete files_;
    delete project_;
  }
  // Whether `a` comes after `b` in the walk (both relative to the project).
  static bool later(const std::vector<std::string>& list, const std::string& a,
                    const std::string& b) {
    // -1 means not found. EXPECT_GE flags a name missing from the list, and the comparison still
    // returns.
    std::ptrdiff_t ia = -1, ib = -1;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::string rel = relative_path_text(project_->path(), list[i]);
      if (rel == a) ia = static_cast<std::ptrdiff_t>(i);
      if (rel == b) ib = static_cast<std::ptrdiff_t>(i);
    }
    EXPECT_GE(ia, 0);
    EXPECT_GE(ib, 0);
    return ia > ib;
  }
  // Heap objects live from SetUpTestSuite to TearDownTestSuite and are deleted in reverse order of
  // creation.
  static ProjectCopy* project_;
  static ProjectFiles* files_;
  static TarqManifest* manifest_;
};
ProjectCopy* ScanEdge::project_ = nullptr;
ProjectFiles* ScanEdge::files_ = nullptr;
TarqManifest* ScanEdge::manifest_ = nullptr;

TEST_F(ScanEdge, ModelsAndDuplicateNames) {
  const TarqManifest& m = *manifest_;
  // latin1.sql is not UTF-8 and is left out; the two dup.sql become one.
  EXPECT_EQ(keys(m.models), (std::set<std::string>{"dup", "kept", "old_orders", "orders",
                                                   "self_ref", "stg_orders"}));
  // The test does not fix the walk order between sibling folders, so the surviving dup.sql is read
  // from the collected list: the later file replaces the earlier one.
  const bool marts_last =
      later(files_->model_files, "models/marts/dup.sql", "models/staging/dup.sql");
  EXPECT_EQ(m.models.at("dup").path,
            marts_last ? "models/marts/dup.sql" : "models/staging/dup.sql");
  // There is one hash per kept model, keyed by path, so the dup.sql that lost has no entry and the
  // sizes match.
  EXPECT_EQ(m.file_hashes.size(), m.models.size());
  EXPECT_TRUE(m.file_hashes.contains(m.models.at("dup").path));
  for (const auto& [name, model] : m.models) {
    EXPECT_EQ(m.file_hashes.at(model.path), md5_hex(model.raw_sql)) << name;
    EXPECT_EQ(model.name, name);
  }
  EXPECT_EQ(m.file_hashes.at("models/Target/kept.sql"), md5_hex("select 1 as kept\n"));
}

TEST_F(ScanEdge, ConfigurationAndTargetNames) {
  const auto& models = manifest_->models;
  const JsonValue yes(true);
  // The scan's configs carry enabled: true beside the folder settings, as in these three models.
  EXPECT_EQ(models.at("orders").config, (JsonMap{{"enabled", yes}, {"materialized", "view"}}));
  EXPECT_EQ(models.at("stg_orders").config,
            (JsonMap{{"enabled", yes}, {"materialized", "view"}, {"schema", "stg"}}));
  EXPECT_EQ(models.at("old_orders").config,
            (JsonMap{{"enabled", yes}, {"materialized", "table"}, {"schema", "stg"}}));
  EXPECT_EQ(models.at("stg_orders").schema, "public_stg");
  // "Target" with a capital T is an ordinary folder with no schema level, so kept has the default
  // schema.
  EXPECT_EQ(models.at("kept").schema, "public");
  // self_ref's own config call sets materialized, database, schema and alias. The schema becomes
  // "public_finance" by the underscore join.
  const ModelInfo& self = models.at("self_ref");
  EXPECT_EQ(self.config.at("materialized"), JsonValue("incremental"));
  EXPECT_EQ(self.database, "ANALYTICS");
  EXPECT_EQ(self.schema, "public_finance");
  EXPECT_EQ(self.alias, "self");
  EXPECT_EQ(models.at("orders").database, "WORKS_CYCLES");
  EXPECT_EQ(models.at("orders").alias, "orders");
}

// helper_macro shows that a macro file found under models is read as well.
TEST_F(ScanEdge, MacrosFromMacroAndTestFiles) {
  const TarqManifest& m = *manifest_;
  EXPECT_EQ(keys(m.macros), (std::set<std::string>{"cents", "helper_macro", "shared_name"}));
  // The test file's definition wins over the macro file's.
  EXPECT_EQ(m.macros.at("shared_name").body, "from the test file");
  EXPECT_EQ(m.macros.at("shared_name").path, "tests/generic_defs.sql");
  EXPECT_EQ(m.macros.at("helper_macro").path, "models/macros_helpers/m.sql");
}

TEST_F(ScanEdge, SourcesAndDocumentationFromSchemaFiles) {
  const TarqManifest& m = *manifest_;
  // Which schema file comes later in the walk decides which declaration of raw survives, so both
  // outcomes are written out.
  const bool docs_last = later(files_->yaml_files, "models/docs.yaml", "models/schema.yml");
  ASSERT_EQ(keys(m.sources), (std::set<std::string>{"raw"}));
  const SourceInfo& raw = m.sources.at("raw");
  // The later declaration replaces the earlier one whole.
  if (docs_last) {
    EXPECT_EQ(keys(raw.tables), (std::set<std::string>{"orders", "payments"}));
    EXPECT_EQ(raw.tables.at("orders").identifier, "raw_orders");
    EXPECT_EQ(raw.database, std::nullopt);
    EXPECT_EQ(raw.schema, "landing");
  } else {
    EXPECT_EQ(keys(raw.tables), (std::set<std::string>{"orders", "customers"}));
    EXPECT_EQ(raw.tables.at("orders").identifier, "orders");
    EXPECT_EQ(raw.database, "RAW");
    EXPECT_EQ(raw.schema, std::nullopt);
  }
  // total_sources counts source tables: raw with two tables gives 2 in either outcome.
  EXPECT_EQ(m.stats.total_sources, 2u);

  // Documentation of one model spread over two files accumulates.
  const ModelInfo& orders = m.models.at("orders");
  // Only the first file sets the model's description, so it stays whatever the order. The id
  // column's description follows the later file.
  EXPECT_EQ(orders.description, "Orders from the first file.");
  EXPECT_EQ(keys(orders.columns), (std::set<std::string>{"id", "status", "total"}));
  EXPECT_EQ(orders.columns.at("id").description,
            docs_last ? "Key from the second file." : "Key from the first file.");
  EXPECT_EQ(orders.columns.at("total").description, "");
  EXPECT_EQ(orders.columns.at("status").description, "Status.");
}

TEST_F(ScanEdge, TestsAndLineage) {
  const TarqManifest& m = *manifest_;
  EXPECT_EQ(keys(m.tests), (std::set<std::string>{
                               "singular_test_scanedge_assert_orders",
                               "singular_test_scanedge_generic_defs",
                               "singular_test_scanedge_latest_tests",
                               "test_scanedge_raw_orders_id_unique",
                               "test_scanedge_orders_id_unique",
                               "test_scanedge_orders_id_not_null",
                               "test_scanedge_orders_status_accepted_values",
                               "test_scanedge_orders_not_null_total",
                               "test_scanedge_no_such_model_ghost_not_null",
                           }));
  EXPECT_EQ(m.tests.at("singular_test_scanedge_latest_tests").path, "models/latest_tests.sql");

  // There is one node per model and per source table: 6 models plus 2 tables give 8 nodes.
  const std::set<std::string> nodes = keys(m.lineage.nodes);
  EXPECT_TRUE(nodes.contains("model.scanedge.orders"));
  EXPECT_EQ(m.lineage.nodes.size(), m.models.size() + m.stats.total_sources);
  EXPECT_EQ(m.lineage.nodes.at("model.scanedge.kept").data,
            JsonValue(JsonValue::Object{{"path", "models/Target/kept.sql"}}));
  // Any table will do, since which two tables raw has depends on the walk order.
  const std::string some_table = m.sources.at("raw").tables.begin()->first;
  EXPECT_EQ(m.lineage.nodes.at("source.scanedge.raw." + some_table),
            (LineageNode{"source", some_table,
                         JsonValue::Object{{"source", "raw"}, {"table", some_table}}}));

  // Edges follow the sorted model order; unresolved and self references stay.
  const std::vector<LineageEdge> expected = {
      {"source.scanedge.raw.payments", "model.scanedge.old_orders", "source"},
      {"model.scanedge.stg_orders", "model.scanedge.orders", "ref"},
      {"model.scanedge.missing_model", "model.scanedge.orders", "ref"},
      {"model.scanedge.stg_orders", "model.scanedge.orders", "ref"},
      {"model.scanedge.self_ref", "model.scanedge.self_ref", "ref"},
      {"source.scanedge.raw.orders", "model.scanedge.stg_orders", "source"},
  };
  EXPECT_EQ(m.lineage.edges, expected);
  // missing_model appears only as the from-end of an edge, and no node is made for an unresolved
  // ref.
  EXPECT_FALSE(nodes.contains("model.scanedge.missing_model"));
}

TEST_F(ScanEdge, HeaderAndStatistics) {
  const TarqManifest& m = *manifest_;
  EXPECT_EQ(m.version, "1.0");
  EXPECT_EQ(m.project_name, "scanedge");
  EXPECT_EQ(m.project_path, project_->path().native());
  EXPECT_EQ(m.stats.total_models, 6u);
  EXPECT_EQ(m.stats.total_macros, 3u);
  EXPECT_EQ(m.stats.total_tests, 9u);
  // generated_at is in seconds since the epoch and must lie within the last minute. The processing
  // time must be under one.
  const auto now = static_cast<std::uint64_t>(std::time(nullptr));
  EXPECT_LE(m.generated_at, now);
  EXPECT_GE(m.generated_at + 60, now);
  EXPECT_LT(m.stats.processing_time_ms, 60000u);
}

TEST(ScanMerge, LaterDocumentsWinAndUnknownModelsAreIgnored) {
  auto doc = [](const std::string& text) {
    auto yaml = parse_yaml(text);
    EXPECT_TRUE(yaml.has_value());
    return YamlDocument{"x.yml", std::move(*yaml)};
  };
  NameMap<ModelInfo> models;
  models["m"].name = "m";
  models["m"].description = "kept";
  NameMap<SourceInfo> sources;
  // In the first document, description 5 is not text, and "nobody" names no model in the map. The
  // second document redeclares source s and redocuments m.
  apply_schema_yaml(
      {doc("models: [{name: m, description: 5, columns: [{name: a, description: first}, {name: "
           "b}]},"
           " {name: nobody, description: x}]\n"
           "sources: [{name: s, tables: [{name: t1}, {name: t2}]}, {name: empty}]"),
       doc("models: [{name: m, description: second, columns: [{name: a, description: [x]}]}]\n"
           "sources: [{name: s, database: 7, schema: sch, description: d, tables: [{name: t3, "
           "description: td, identifier: T3}, {name: t3, identifier: again}]}]")},
      models, sources);
  ASSERT_EQ(keys(models), (std::set<std::string>{"m"}));
  // The second document's text description replaces the kept one.
  EXPECT_EQ(models["m"].description, "second");
  // Column a is replaced whole by the later entry, and a list given as description reads as empty.
  EXPECT_EQ(models["m"].columns.at("a").description, "");
  // Column b, named only in the first document, stays.
  EXPECT_TRUE(models["m"].columns.contains("b"));
  ASSERT_EQ(keys(sources), (std::set<std::string>{"empty", "s"}));
  // Source s is replaced whole: t1 and t2 go and database 7, not text, becomes nullopt. The second
  // t3 entry replaces the first, dropping td and T3.
  EXPECT_EQ(sources["s"],
            (SourceInfo{
                "s", std::nullopt, "sch", "d", "", {{"t3", SourceTable{"t3", "", "again", {}}}}}));
  // A source declared without tables is still kept, with none.
  EXPECT_TRUE(sources["empty"].tables.empty());
}

// The scan reads every file once, on all threads, and builds the maps in
// pieces; what it gives must equal the stages run one after another and merged
// in order. One project has test names that interleave across schema files,
// the other keeps each file's tests apart.
TEST(ScanProject, EqualsTheStagesMergedInOrder) {
  const ProjectCopy scanedge("scanedge");
  const ProjectCopy split("empty");
  // Writes into the split project's copy, creating folders as needed.
  const auto write = [&](const std::string& rel, const std::string& text) {
    fs::create_directories((split.path() / rel).parent_path());
    std::ofstream(split.path() / rel) << text;
  };
  // Only folder b has a schema level, so models under a keep the default schema.
  write("tarq_project.yml", "name: split\nmodels:\n  split:\n    b:\n      +schema: bee\n");
  write("models/a/a1.sql", "select * from {{ ref('a2') }} join {{ source('raw', 't') }}\n");
  write("models/a/a2.sql", "select 2\n");
  write("models/a/schema.yml",
        "models:\n  - name: a1\n    description: first\n    columns:\n      - name: id\n"
        "        tests: [unique, not_null]\n  - name: a2\n    tests: [row_count]\n");
  write("models/b/b1.sql", "{{ config(materialized='table') }} select * from {{ ref('a1') }}\n");
  // A second a2 under b, so a duplicate model name must be settled in walk order.
  write("models/b/a2.sql", "select 'the other a2'\n");
  write("models/b/schema.yml",
        "models:\n  - name: b1\n    columns: [{name: k, tests: [not_null]}]\n"
        "sources:\n  - name: raw\n    tables:\n      - name: t\n        tests: [fresh]\n");
  write("models/c/docs.yml",
        "models:\n  - name: a1\n    description: second\n    columns: [{name: extra}]\n");
  write("tests/check.sql", "select * from {{ ref('b1') }}\n");
  write("macros/m.sql", "{% macro m(x) %}{{ x }}{% endmacro %}\n");

  // The last round adds a file that repeats a test name of another file, with
  // arguments of its own: the one later in walk order wins.
  const std::vector<fs::path> roots = {scanedge.path(), split.path(), split.path()};
  // Rounds run on scanedge, then on split twice. The third round also sees the file written just
  // below.
  for (std::size_t round = 0; round < roots.size(); ++round) {
    const fs::path& root = roots[round];
    if (round == 2) {
      write("models/d/again.yml",
            "models:\n  - name: a1\n    columns:\n      - name: id\n        tests:\n"
            "          - unique: {where: 'id > 0'}\n");
    }
    const ProjectConfig config = load(root);
    auto files = collect_project_files(root);
    ASSERT_TRUE(files.has_value());
    // Built from the reference stages merged with insert_or_assign in a set order: models,
    // documentation and sources, singular tests, schema tests, macro files, then macros from test
    // files, then lineage and hashes. On a shared name, each later write wins.
    TarqManifest expected;
    for (auto& [name, model] : parse_model_files(as_paths(files->model_files), config)) {
      expected.models.insert_or_assign(name, std::move(model));
    }
    const std::vector<YamlDocument> documents = parse_yaml_files(as_paths(files->yaml_files));
    apply_schema_yaml(documents, expected.models, expected.sources);
    for (TestInfo& test : parse_singular_tests(as_paths(files->test_files), config)) {
      expected.tests.insert_or_assign(test.name, std::move(test));
    }
    for (TestInfo& test : collect_schema_tests(documents, config)) {
      expected.tests.insert_or_assign(test.name, std::move(test));
    }
    for (auto& [name, macro] : parse_macro_files(as_paths(files->macro_files), root)) {
      expected.macros.insert_or_assign(name, std::move(macro));
    }
    for (auto& [name, macro] : parse_test_file_macros(as_paths(files->test_files), root)) {
      expected.macros.insert_or_assign(name, std::move(macro));
    }
    expected.lineage = build_lineage_graph(config.name, expected.models, expected.sources);
    expected.file_hashes = hash_model_files(expected.models);

    // Only the maps are compared; times and header fields of the scan are left out.
    auto manifest = scan_project(config, false);
    ASSERT_TRUE(manifest.has_value()) << manifest.error().message();
    EXPECT_EQ(manifest->models, expected.models) << root;
    EXPECT_EQ(manifest->sources, expected.sources) << root;
    EXPECT_EQ(manifest->macros, expected.macros) << root;
    EXPECT_EQ(manifest->tests, expected.tests) << root;
    EXPECT_EQ(manifest->lineage, expected.lineage) << root;
    EXPECT_EQ(manifest->file_hashes, expected.file_hashes) << root;
    // At least six tests per project, so the comparisons cannot pass on maps that are both empty.
    EXPECT_GE(manifest->tests.size(), 6u) << root;
  }
}

TEST(ScanProject, ProjectWithOnlyItsProjectFile) {
  const ProjectCopy project("empty");
  // While captured, what out() prints is kept for take_captured instead of being shown.
  out().capture(true);
  auto manifest = scan_project(load(project.path()), true);
  const std::string printed = out().take_captured();
  out().capture(false);
  ASSERT_TRUE(manifest.has_value());
  // The project file itself is the 1 YAML file counted.
  EXPECT_EQ(printed, "Found 0 models, 1 YAML files, 0 macros, 0 test files\n");
  EXPECT_TRUE(manifest->models.empty());
  EXPECT_TRUE(manifest->lineage.nodes.empty());
  EXPECT_TRUE(manifest->file_hashes.empty());
  EXPECT_EQ(manifest->stats.total_models + manifest->stats.total_sources +
                manifest->stats.total_macros + manifest->stats.total_tests,
            0u);
}

// Replaces the digits and dots after each marker with <T>, so "Built manifest in 0.042s" becomes
// "Built manifest in <T>s". Only the first occurrence of each marker is masked, and a missing
// marker is skipped.
std::string mask_times(std::string text) {
  for (const std::string marker : {"Built manifest in ", "Processing time: "}) {
    const auto at = text.find(marker);
    if (at == std::string::npos) continue;
    const auto start = at + marker.size();
    auto end = start;
    while (end < text.size() &&
           (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.'))
      ++end;
    text.replace(start, end - start, "<T>");
  }
  return text;
}

TEST(BuildManifest, VerboseOutputAndSave) {
  const ProjectCopy project("scanedge");
  // Colour is off, so the captured text holds no style sequences.
  set_color_enabled(false);
  out().capture(true);
  // The caller's report comes between the build and the save, with the
  // manifest that is then saved.
  auto status = build_manifest(project.path(), true, true, [](const TarqManifest& m) {
    out().print("<report of {} with {} tests>\n", m.project_name, m.stats.total_tests);
  });
  const std::string printed = out().take_captured();
  out().capture(false);
  ASSERT_TRUE(status.has_value()) << status.error().message();
  // The report counts files found: 8 model files, though the manifest keeps 6 models.
  EXPECT_EQ(mask_times(printed),
            "Building TARQ manifest...\n"
            "Found 8 models, 4 YAML files, 3 macros, 3 test files\n"
            "\n"
            "Built manifest in <T>s\n"
            "<report of scanedge with 9 tests>\n"
            "Manifest saved to target/vorn_manifest.json\n");
  // Reading the saved file back shows the save happened and holds the same test count.
  auto saved = load_manifest(project.path());
  ASSERT_TRUE(saved.has_value()) << saved.error().message();
  EXPECT_EQ(saved->stats.total_tests, 9u);

  // Quiet and without saving: nothing printed, nothing written.
  const ProjectCopy quiet("empty");
  out().capture(true);
  ASSERT_TRUE(build_manifest(quiet.path(), false, false).has_value());
  EXPECT_EQ(out().take_captured(), "");
  out().capture(false);
  // Without saving, not even the target folder is created.
  EXPECT_FALSE(fs::exists(quiet.path() / "target"));

  // A configuration failure comes back unchanged, after the first line.
  out().capture(true);
  auto missing = build_manifest(quiet.path() / "nowhere", true, true);
  EXPECT_EQ(out().take_captured(), "Building TARQ manifest...\n");
  out().capture(false);
  ASSERT_FALSE(missing.has_value());
  // The error must equal what load_project_config itself returns, so build_manifest passes it on
  // unwrapped.
  EXPECT_EQ(missing.error(), load_project_config(quiet.path() / "nowhere").error());
}

// A small project is scanned by fewer threads, each of which would keep a
// heap of its own; the pool has all of them again afterwards.
TEST(ScanPoolSize, ThreadsFollowTheProjectsSize) {
  struct Case {
    std::size_t files, pool, threads;
  };
  // Each case gives the file count, the pool size and the expected threads. The cases fit one
  // thread per 512 files, at least one and at most the pool: 3200 files give 6, 4096 reach the
  // pool's 8, and a pool of 0 still gives 1.
  for (const Case& c : {Case{0, 8, 1}, Case{511, 8, 1}, Case{1024, 8, 2}, Case{3200, 8, 6},
                        Case{4096, 8, 8}, Case{50000, 8, 8}, Case{50000, 1, 1}, Case{10, 0, 1}}) {
    EXPECT_EQ(scan_threads(c.files, c.pool), c.threads) << c.files << " files, pool " << c.pool;
  }
  const std::size_t all = WorkerPool::global().size();
  const ProjectCopy project("scanedge");
  auto manifest = scan_project(load(project.path()), false);
  ASSERT_TRUE(manifest.has_value());
  // The global pool is back at its full size after a scan that used fewer threads.
  EXPECT_EQ(WorkerPool::global().size(), all);
}

// A child that scans the project args[1] with a pool of args[0] workers and
// writes the manifest, without its times, to the file args[2].
int scan_with_pool(const std::vector<std::string>& args) {
  const std::size_t n = std::stoul(args.at(0));
  // Exit codes 3 and 4 tell the parent which step failed, and 0 follows writing the manifest.
  if (!WorkerPool::set_size(n) || WorkerPool::global().size() != n) return 3;
  auto manifest = scan_project(load(args.at(1)), false);
  if (!manifest.has_value() || WorkerPool::global().size() != n) return 4;
  // The times are zeroed so the two children's outputs can match byte for byte.
  manifest->generated_at = 0;
  manifest->stats.processing_time_ms = 0;
  std::ofstream(args.at(2)) << manifest_to_json(*manifest);
  return 0;
}
// Registers scan_with_pool under the name that start_child's first field selects.
VORN_TEST_CHILD(kScanWithPool, "scan-with-pool", scan_with_pool);

// The scan must give the same manifest whatever the number of workers. The
// global pool's size is fixed once per process, so this runs the test
// program again with a chosen size, once per size.
TEST(ScanPoolSize, SameManifestWithOneAndEightWorkers) {
  const ProjectCopy project("scanedge");
  // Enough files besides the fixture's for a scan to use eight threads.
  const fs::path padding = project.path() / "models" / "padding";
  fs::create_directories(padding);
  // 4096 padding files make scan_threads(4096, 8) reach 8, as asserted next, so the eight-worker
  // child really spreads the scan.
  for (int i = 0; i < 4096; ++i) {
    std::ofstream(padding / ("pad_" + std::to_string(i) + ".sql")) << "select " << i << "\n";
  }
  ASSERT_EQ(scan_threads(4096, 8), 8u);
  std::vector<std::string> outputs;
  for (int size : {1, 8}) {
    const fs::path out_file = project.path().parent_path() / ("manifest_" + std::to_string(size));
    const pid_t child = testing::start_child(
        {"scan-with-pool", {std::to_string(size), project.path(), out_file}, {}});
    ASSERT_GT(child, 0);
    const int status = testing::wait_for(child);
    // The child must exit normally with status 0, or the parent reports the raw status.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << size << ": " << status;
    auto text = read_text_file(out_file);
    ASSERT_TRUE(text.has_value());
    outputs.push_back(*text);
  }
  // A manifest over 1000 bytes rules out two identical empty or truncated outputs passing.
  EXPECT_GT(outputs[0].size(), 1000u);
  EXPECT_EQ(outputs[0], outputs[1]);
}

// A schema file that opens with a byte order mark is read like any other; one
// whose aliases would copy too much is left out like any unparsable file.
TEST(ScanYaml, ByteOrderMarksAndAliasBombs) {
  char tmpl[] = "/tmp/vorn_scan_XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path root = tmpl;
  auto put = [&](const char* rel, const std::string& text) {
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel, std::ios::binary) << text;
  };
  const std::string bom = "\xEF\xBB\xBF";
  // The project file opens with a byte order mark too, and its name shop still reads, as the
  // expected test name test_shop_orders_id_not_null shows.
  put("tarq_project.yml", bom + "name: shop\n");
  put("models/orders.sql", "select 1\n");
  put("models/schema.yml", bom +
                               "models:\n  - name: orders\n    description: Kept.\n"
                               "    columns:\n      - name: id\n        tests: [not_null]\n");
  // A million-byte anchor is referenced 8000 times in the list, so full expansion would copy 8
  // billion bytes.
  std::string bomb = "big: &a \"" + std::string(1'000'000, 'x') + "\"\nl: [*a";
  for (int i = 1; i < 8000; ++i) bomb += ",*a";
  put("models/bomb.yml", bomb + "]\nmodels:\n  - name: orders\n    description: Bomb.\n");
  auto m = scan_project(load(root), false);
  // The folder is removed before the assertions, so a failed ASSERT cannot leave it behind.
  fs::remove_all(root);
  ASSERT_TRUE(m.has_value()) << m.error().message();
  // bomb.yml documents orders as "Bomb.", so "Kept." shows the whole file was dropped rather than
  // partly applied.
  EXPECT_EQ(m->models.at("orders").description, "Kept.");
  EXPECT_EQ(keys(m->tests), (std::set<std::string>{"test_shop_orders_id_not_null"}));
}

}  // namespace
}  // namespace vorn
