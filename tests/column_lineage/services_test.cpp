/*
 * Tests the column lineage services that work over a project folder. These cover matching table
 * qualifiers to a model's refs, reading compiled SQL under target/compiled, finding models that
 * output a column, keeping the first output of each name, and running the compile step when
 * compiled SQL is absent. TempProject makes a fresh temporary folder with a project inside and a
 * manifest pointing at it. add_model writes compiled SQL at the path read_compiled_sql reads and
 * registers the model. Many cases check that project names, model paths and links leading out of
 * the project folder are refused with a message, and that only a file that is really absent counts
 * as missing. EnsureCompiledSql puts a scripted executable first on PATH and captures output, so
 * the compile step's messages and failures can be checked.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "base/output.hpp"
#include "base/style.hpp"
#include "base/text_case.hpp"
#include "column_lineage/column_lineage.hpp"
#include "support/failing_open.hpp"

namespace vorn {
namespace {

namespace fs = std::filesystem;

// Each test gets its own folder from mkdtemp, and TearDown removes it with everything under it.
class TempProject : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "vorn-columns-XXXXXX").string();
    // mkdtemp replaces XXXXXX inside the buffer, so tmpl must be writable and afterwards holds the
    // created name. canonical then resolves any link in the temp path, so paths the code resolves
    // compare equal to dir.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = fs::canonical(tmpl);
    project = dir / "project";
    fs::create_directories(project);
    manifest.project_path = project.string();
    manifest.project_name = "shop";
  }
  void TearDown() override { fs::remove_all(dir); }

  void write(const fs::path& file, std::string_view text) {
    fs::create_directories(file.parent_path());
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before any read.
    std::ofstream(file, std::ios::binary) << text;
  }
  // A model whose compiled SQL is `compiled` (none when null).
  void add_model(const std::string& name, const char* compiled,
                 std::vector<std::string> refs = {}) {
    ModelInfo m;
    m.name = name;
    m.path = "models/" + name + ".sql";
    m.refs = std::move(refs);
    // The file goes to target/compiled/shop/models/<name>.sql, using the project name from SetUp.
    // A null compiled leaves the file absent while still registering the model; an empty string
    // writes an empty file.
    if (compiled) write(project / "target/compiled/shop" / m.path, compiled);
    manifest.models[name] = m;
  }

  // The temporary root; tests place files that must stay unreachable here, next to project.
  fs::path dir;
  fs::path project;
  // SetUp fills project_path and project_name; add_model adds entries to models.
  TarqManifest manifest;
};

// A qualifier goes to the first ref that it contains or that contains it, ignoring letter case.
// With no match, a single ref is taken anyway, and two or more refs give nothing. For example, o
// is inside orders, and c is not inside stg_orders, so it goes to stg_customers.
TEST(ResolveQualifier, Table) {
  struct Case {
    std::vector<std::string> refs;
    std::string qualifier;
    std::optional<std::string> model;
  };
  const Case cases[] = {
      {{"orders", "customers"}, "o", "orders"},  // contained in the first ref
      {{"stg_orders", "stg_customers"}, "c", "stg_customers"},
      {{"orders", "customers"}, "cust", "customers"},
      {{"orders", "customers"}, "ORD", "orders"},        // letter case ignored
      {{"Orders"}, "o", "Orders"},                       // the name as written in refs
      {{"orders", "customers"}, "orders_v2", "orders"},  // the qualifier holds the ref
      {{"orders", "customers"}, "", "orders"},           // empty: held by every ref
      {{"orders", "customers"}, "x", std::nullopt},
      {{"payments"}, "x", "payments"},  // the only ref
      {{"a", "a"}, "x", std::nullopt},  // two refs, even equal ones
      {{}, "o", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolve_qualifier(c.refs, c.qualifier), c.model) << c.qualifier;
  }
}

// The rule as stated, one qualifier at a time over every ref.
std::optional<std::size_t> plain_resolution(const std::vector<std::string>& refs,
                                            std::string_view qualifier) {
  // This returns an index rather than a name. An empty qualifier matches the first ref, because
  // find of an empty string succeeds at position 0.
  const std::string q = to_lower_unicode(qualifier);
  for (std::size_t i = 0; i < refs.size(); ++i) {
    const std::string r = to_lower_unicode(refs[i]);
    if (q.find(r) != std::string::npos || r.find(q) != std::string::npos) return i;
  }
  if (refs.size() == 1) return 0;
  return std::nullopt;
}

// Resolving many qualifiers at once gives what one at a time gives: a few
// refs and qualifiers (tested in pairs) and many (looked up by substrings),
// over a small alphabet so that texts hold each other often, with letters
// whose lower case is longer or shorter, empty texts and repeats.
TEST(ResolveQualifiers, AgreeWithTheRuleOneAtATime) {
  const std::vector<std::string> pieces = {"a", "b", "A", "B", "_", "İ", "Σ", "ß", "1"};
  // A fixed seed draws the same texts on every run, so a failure reproduces.
  std::mt19937 random(20261216);
  auto text = [&](std::size_t max_pieces) {
    std::string t;
    // n runs from 0 to max_pieces, so empty texts are drawn as well.
    const std::size_t n = random() % (max_pieces + 1);
    for (std::size_t i = 0; i < n; ++i) t += pieces[random() % pieces.size()];
    return t;
  };
  for (std::size_t round = 0; round < 60; ++round) {
    // Odd rounds use 200 to 399 refs and 300 qualifiers; even rounds use 1 to 4 refs and 1 to 5
    // qualifiers.
    const bool many = round % 2 == 1;
    std::vector<std::string> refs(many ? 200 + random() % 200 : 1 + random() % 4);
    for (std::string& ref : refs) ref = text(many ? 7 : 4);
    std::vector<std::string> owned(many ? 300 : 1 + random() % 5);
    for (std::string& qualifier : owned) qualifier = text(many ? 5 : 4);
    // The views point into owned, which must outlive the call and the comparisons below.
    const std::vector<std::string_view> qualifiers(owned.begin(), owned.end());
    const std::vector<std::optional<std::size_t>> chosen = resolve_qualifiers(refs, qualifiers);
    ASSERT_EQ(chosen.size(), qualifiers.size());
    for (std::size_t k = 0; k < qualifiers.size(); ++k) {
      // Indices are compared rather than names, so among equal refs the earlier one must be
      // chosen.
      ASSERT_EQ(chosen[k], plain_resolution(refs, qualifiers[k]))
          << "round " << round << ", qualifier '" << qualifiers[k] << "'";
    }
  }
}

// A wide model: thousands of refs, each read under its own name in another
// letter case, and short aliases that neither hold a ref nor are held by one.
TEST(ResolveQualifiers, AWideModelsQualifiers) {
  // Qualifiers alternate. The even one is an upper-case copy of ref 4999-i: for i = 0, STG_04999
  // lowers to stg_04999 and matches only index 4999, because equal-length names with different
  // digits never contain each other. The odd one is s<i>, which no stg_ name contains, since s is
  // followed by t there.
  std::vector<std::string> refs;
  std::vector<std::string> owned;
  for (int i = 0; i < 5000; ++i) {
    refs.push_back(fmt::format("stg_{:05d}", i));
    owned.push_back(fmt::format("STG_{:05d}", 4999 - i));
    owned.push_back(fmt::format("s{}", i));
  }
  const std::vector<std::string_view> qualifiers(owned.begin(), owned.end());
  const std::vector<std::optional<std::size_t>> chosen = resolve_qualifiers(refs, qualifiers);
  for (int i = 0; i < 5000; ++i) {
    // chosen has two slots per i: the even slot for the upper-case name and the odd slot for the
    // short alias.
    EXPECT_EQ(chosen[2 * i], std::size_t(4999 - i));
    EXPECT_EQ(chosen[2 * i + 1], std::nullopt) << owned[2 * i + 1];
  }
}

TEST_F(TempProject, ModelColumnLineageResolvesQualifiersToRefs) {
  // o and cust go to orders and customers by containment. x matches neither of the two refs, so
  // flag stays unqualified, and plain had no qualifier. The wildcard keeps its output name o.*
  // while its source becomes orders|*.
  add_model("orders_mart",
            "SELECT o.*, o.amount, cust.name, x.flag, plain FROM orders o JOIN customers cust",
            {"orders", "customers"});
  std::optional<std::vector<ColumnLineageEntry>> entries =
      model_column_lineage(manifest, manifest.models["orders_mart"], manifest.project_path);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 5u);
  using Ref = SourceColumnRef;
  EXPECT_EQ((*entries)[0].output_column, "o.*");
  EXPECT_EQ((*entries)[0].source_columns, (std::vector<Ref>{{"orders", "*"}}));
  EXPECT_EQ((*entries)[1].source_columns, (std::vector<Ref>{{"orders", "amount"}}));
  EXPECT_EQ((*entries)[2].source_columns, (std::vector<Ref>{{"customers", "name"}}));
  EXPECT_EQ((*entries)[3].source_columns, (std::vector<Ref>{{std::nullopt, "flag"}}));
  EXPECT_EQ((*entries)[4].source_columns, (std::vector<Ref>{{std::nullopt, "plain"}}));

  // Without refs no qualifier survives.
  add_model("no_refs", "SELECT o.amount FROM orders o");
  entries = model_column_lineage(manifest, manifest.models["no_refs"], manifest.project_path);
  ASSERT_TRUE(entries);
  EXPECT_EQ((*entries)[0].source_columns, (std::vector<Ref>{{std::nullopt, "amount"}}));
}

// A missing file, an empty file, a parse error and a UNION each give no lineage at all, not an
// empty list.
TEST_F(TempProject, ModelColumnLineageIsAbsentWithoutUsableSql) {
  add_model("missing", nullptr);
  add_model("empty", "");
  add_model("broken", "SELECT (a");
  add_model("union", "SELECT a UNION SELECT b");
  for (const char* name : {"missing", "empty", "broken", "union"}) {
    EXPECT_FALSE(model_column_lineage(manifest, manifest.models[name], manifest.project_path))
        << name;
  }
}

// A missing file reads as empty text rather than an error. A folder in its place fails with the
// system's message, and a leading byte order mark is dropped.
TEST_F(TempProject, ReadCompiledSql) {
  write(project / "target/compiled/shop/models/a.sql", "SELECT 1");
  EXPECT_EQ(read_compiled_sql(project.string(), "shop", "models/a.sql"), "SELECT 1");
  EXPECT_EQ(read_compiled_sql(project.string(), "shop", "models/none.sql"), "");

  fs::create_directories(project / "target/compiled/shop/models/folder.sql");
  Result<std::string> folder = read_compiled_sql(project.string(), "shop", "models/folder.sql");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message(), "Is a directory (os error 21)");

  // A byte order mark is not part of the SQL.
  write(project / "target/compiled/shop/models/bom.sql", "\xEF\xBB\xBFSELECT id FROM t");
  Result<std::string> bom = read_compiled_sql(project.string(), "shop", "models/bom.sql");
  EXPECT_EQ(bom, "SELECT id FROM t");
  ASSERT_TRUE(bom);
  // The stripped text parses to one entry, so the mark never reaches the parser.
  EXPECT_EQ(extract_select_columns(*bom)->size(), 1u);

  // A byte that is not valid UTF-8 makes the read fail instead of passing the text on.
  write(project / "target/compiled/shop/models/latin1.sql", "SELECT '\xe9'");
  Result<std::string> latin1 = read_compiled_sql(project.string(), "shop", "models/latin1.sql");
  ASSERT_FALSE(latin1);
  EXPECT_EQ(latin1.error().message(), "stream did not contain valid UTF-8");
}

// Only a file that is not there is missing. A compiled file that cannot be
// looked at for any other reason is unreadable: a file where a folder should
// be, a loop of links on the way (a folder that may not be entered, run by a
// user other than root, is the end-to-end test's), or the process out of
// descriptors. The search for models with the column leaves an unreadable
// file's model out, but cannot answer when the process failed to read one.
TEST_F(TempProject, OnlyAFileThatIsNotThereIsMissing) {
  // flat is a plain file, so flat/a.sql fails with not-a-directory. loops/loop points at itself,
  // so resolving it fails with too many links.
  const fs::path compiled = project / "target/compiled/shop";
  write(compiled / "models/a.sql", "SELECT total FROM t");
  write(compiled / "flat", "not a folder");
  fs::create_directories(compiled / "loops");
  fs::create_symlink("loop", compiled / "loops/loop");
  const struct {
    const char* path;
    std::string error;  // empty: missing, the empty text
  } cases[] = {
      {"models/none.sql", ""},
      {"none/a.sql", ""},
      {"flat/a.sql", "Not a directory (os error 20)"},
      {"loops/loop/a.sql", "Too many levels of symbolic links (os error 40)"},
  };
  for (const auto& c : cases) {
    FileResult<std::string> text = read_compiled_sql(project.string(), "shop", c.path);
    if (c.error.empty()) {
      EXPECT_EQ(text, "") << c.path;
      continue;
    }
    ASSERT_FALSE(text) << c.path;
    EXPECT_EQ(text.error().message(), c.error) << c.path;
    // Each of these path errors has system_failure false, which lets the search below skip the
    // model instead of failing.
    EXPECT_FALSE(text.error().system_failure()) << c.path;
  }

  add_model("a", "SELECT total FROM t");
  add_model("flat", nullptr);
  // The model flat now points at flat/a.sql, so the search meets a not-a-directory error, leaves
  // flat out and returns only a.
  manifest.models["flat"].path = "flat/a.sql";
  EXPECT_EQ(find_models_with_column(manifest, project.string(), "total", std::nullopt),
            (std::vector<std::string>{"a"}));
  for (int os_error : {EMFILE, EACCES}) {
    // For the lifetime of failing, reading models/a.sql fails with os_error, as the checks that
    // follow show.
    const testing_support::FailingOpen failing("/models/a.sql", os_error);
    FileResult<std::string> text = read_compiled_sql(project.string(), "shop", "models/a.sql");
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message(), os_error_text(os_error));
    Result<std::vector<std::string>> found =
        find_models_with_column(manifest, project.string(), "total", std::nullopt);
    // EACCES is handled like the path errors: the model is skipped and the search succeeds with
    // nothing found. EMFILE fails the whole search with the system's text.
    if (os_error == EACCES) {
      EXPECT_EQ(found, std::vector<std::string>{});
    } else {
      ASSERT_FALSE(found);
      EXPECT_EQ(found.error(), Error(os_error_text(os_error)));
    }
  }
}

// A project name is never a way out of target/compiled.
TEST_F(TempProject, ProjectNamesThatLeadElsewhereAreRefused) {
  // Real files sit where a joined ../secret-style name could lead, so a refusal is not mistaken
  // for a missing file.
  write(project / "target/secret/models/a.sql", "SELECT secret");
  write(dir / "models/a.sql", "SELECT outside");
  // Names climb with .., hold a separator of either kind, or are absolute. Even x..y, which climbs
  // nowhere, is refused.
  for (const char* name : {"../secret", "..", "a/b", "..\\secret", "/etc", "x..y"}) {
    Result<std::string> text = read_compiled_sql(project.string(), name, "models/a.sql");
    ASSERT_FALSE(text) << name;
    EXPECT_EQ(
        text.error().message(),
        fmt::format("Project name '{}' cannot be used as a folder under target/compiled", name));
  }
  manifest.project_name = "../secret";
  add_model("a", nullptr);
  EXPECT_FALSE(model_column_lineage(manifest, manifest.models["a"], manifest.project_path));
  // A refused project name leaves every model unreadable; the search still succeeds and simply
  // finds nothing.
  EXPECT_TRUE(
      find_models_with_column(manifest, project.string(), "secret", std::nullopt).value().empty());
}

// Nor is a model path: absolute, with a ".." part or with a NUL byte (the
// system would open it cut there), it is never joined.
TEST_F(TempProject, ModelPathsThatLeadElsewhereAreRefused) {
  write(dir / "secret.sql", "SELECT secret FROM t");
  write(project / "target/compiled/shop/a.sql", "SELECT secret FROM t");
  using namespace std::string_literals;
  const struct {
    std::string path;
    std::string shown;
  } refused[] = {
      {(dir / "secret.sql").string(), (dir / "secret.sql").string()},
      {"../../../../secret.sql", "../../../../secret.sql"},
      {"models/../../../../../secret.sql", "models/../../../../../secret.sql"},
      {"..\\x.sql", "..\\x.sql"},
      {"\\x.sql", "\\x.sql"},
      {"..\0"s, "..\\0"},
      {"a.sql\0/../../../secret.sql"s, "a.sql\\0/../../../secret.sql"},
      {"models/\x1b[2Ja\n/../../../../../secret.sql",
       "models/\\u{1b}[2Ja\\n/../../../../../secret.sql"},
  };
  for (const auto& [path, shown] : refused) {
    EXPECT_FALSE(stays_inside(path)) << shown;
    Result<std::string> text = read_compiled_sql(project.string(), "shop", path);
    ASSERT_FALSE(text) << shown;
    EXPECT_EQ(text.error().message(),
              fmt::format("Model path '{}' leads outside the project folder", shown));
  }
  // A .. inside a file name, a ./ prefix, a dot-folder and a bare file name all stay inside.
  for (const char* path : {"models/a..b.sql", "./models/a.sql", "models/.hidden/a.sql", "a.sql"}) {
    EXPECT_TRUE(stays_inside(path)) << path;
  }
  // The same kinds of path placed in the manifest make lineage absent, and the search skips the
  // model rather than failing.
  for (const std::string& path : {(dir / "secret.sql").string(), "..\0"s, "a.sql\0/x"s}) {
    add_model("planted", nullptr);
    manifest.models["planted"].path = path;
    EXPECT_FALSE(model_column_lineage(manifest, manifest.models["planted"], manifest.project_path));
    EXPECT_TRUE(find_models_with_column(manifest, project.string(), "secret", std::nullopt)
                    .value()
                    .empty());
  }
}

// A symbolic link under target/compiled is followed only while it stays in
// the project folder: the scan follows none, and a planted b.sql ->
// /etc/passwd would otherwise be read and parsed.
TEST_F(TempProject, CompiledFilesThatLinkOutOfTheProjectAreRefused) {
  write(dir / "secret.sql", "SELECT secret FROM t");
  write(dir / "outside/a.sql", "SELECT secret FROM t");
  write(project / "models/real.sql", "SELECT kept FROM t");
  const fs::path compiled = project / "target/compiled/shop";
  fs::create_directories(compiled / "models");
  // These links lead out: an absolute file link, a relative one climbing five levels from
  // compiled/models to dir, and a folder link. The inside links climb four levels to
  // project/models/real.sql or point absolutely at project/models. A dangling link targets a file
  // that does not exist.
  fs::create_symlink(dir / "secret.sql", compiled / "models/file_out.sql");
  fs::create_symlink("../../../../../secret.sql", compiled / "models/relative_out.sql");
  fs::create_symlink(dir / "outside", compiled / "folder_out");
  fs::create_symlink("../../../../models/real.sql", compiled / "models/inside.sql");
  fs::create_symlink(project / "models", compiled / "folder_in");
  fs::create_symlink(dir / "none.sql", compiled / "models/dangling.sql");

  for (const char* path : {"models/file_out.sql", "models/relative_out.sql", "folder_out/a.sql"}) {
    Result<std::string> text = read_compiled_sql(project.string(), "shop", path);
    ASSERT_FALSE(text) << path;
    EXPECT_EQ(
        text.error().message(),
        fmt::format("Compiled SQL of model path '{}' leads outside the project folder", path));
    add_model("planted", nullptr);
    manifest.models["planted"].path = path;
    EXPECT_FALSE(model_column_lineage(manifest, manifest.models["planted"], manifest.project_path));
    EXPECT_TRUE(find_models_with_column(manifest, project.string(), "secret", std::nullopt)
                    .value()
                    .empty());
  }
  EXPECT_EQ(read_compiled_sql(project.string(), "shop", "models/inside.sql"), "SELECT kept FROM t");
  EXPECT_EQ(read_compiled_sql(project.string(), "shop", "folder_in/real.sql"),
            "SELECT kept FROM t");
  // A link to nothing is a missing file.
  EXPECT_EQ(read_compiled_sql(project.string(), "shop", "models/dangling.sql"), "");

  // The project folder reached through a link of its own is still the
  // project folder; a relative one is taken from the working folder.
  fs::create_symlink(project, dir / "project_link");
  EXPECT_EQ(read_compiled_sql((dir / "project_link").string(), "shop", "models/inside.sql"),
            "SELECT kept FROM t");
  EXPECT_FALSE(read_compiled_sql((dir / "project_link").string(), "shop", "models/file_out.sql"));
  // The working folder is restored afterwards. An empty project path reads like ".".
  const fs::path was = fs::current_path();
  fs::current_path(project);
  EXPECT_EQ(read_compiled_sql(".", "shop", "models/inside.sql"), "SELECT kept FROM t");
  EXPECT_EQ(read_compiled_sql("", "shop", "folder_in/real.sql"), "SELECT kept FROM t");
  EXPECT_FALSE(read_compiled_sql(".", "shop", "models/file_out.sql"));
  fs::current_path(was);
}

TEST_F(TempProject, FindModelsWithColumn) {
  add_model("b_compiled", "SELECT id, amount AS total FROM t");
  add_model("a_documented", nullptr);
  manifest.models["a_documented"].columns["total"] = ColumnInfo{};
  add_model("c_other", "SELECT id, Total FROM t");  // case matters
  add_model("d_broken", "SELECT total FROM (");
  add_model("e_missing", nullptr);
  add_model("f_second_statement", "SELECT id; SELECT total");
  add_model("g_qualified", "SELECT s.total FROM s");

  // Compiled SQL is read under the folder given, not the stored project_path.
  const std::string at = project.string();
  // Setting a path that does not exist shows the passed folder, not the manifest's, is the one
  // read.
  manifest.project_path = "elsewhere";
  EXPECT_EQ(find_models_with_column(manifest, at, "total", std::nullopt),
            (std::vector<std::string>{"a_documented", "b_compiled", "g_qualified"}));
  // Naming a model that the manifest holds returns it, even though e_missing has neither compiled
  // SQL nor a documented total. An unknown name gives nothing.
  EXPECT_EQ(find_models_with_column(manifest, at, "total", "e_missing"),
            (std::vector<std::string>{"e_missing"}));
  EXPECT_TRUE(find_models_with_column(manifest, at, "total", "nope").value().empty());
  EXPECT_TRUE(find_models_with_column(manifest, at, "nothing", std::nullopt).value().empty());
}

// What a trace keeps of a SELECT list: per name, the first item's
// expression and first source column, absent and empty told apart.
TEST(FirstOutputs, KeepTheFirstItemOfEachName) {
  Result<std::vector<ColumnLineageEntry>> entries = extract_select_columns(
      "SELECT o.amount, amount * 2 AS amount, \"\".id, x, o.*, *, count(*) AS n, "
      "a + b.c AS total, 'x' AS x FROM t");
  ASSERT_TRUE(entries);
  // amount appears twice, and the first, o.amount, wins over amount * 2. An empty quoted qualifier
  // is kept as "", distinct from no qualifier. Wildcards have no expression, * has no source
  // either, and count(*) has an expression but no source. The literal 'x' repeats x and is
  // dropped, so nine items leave seven names. Lookup is by exact name, so Amount and the source a
  // are not found.
  const ColumnUses::FirstOutputs outputs(*entries);
  using Text = std::optional<std::string_view>;
  struct Case {
    std::string_view name;
    Text expression, source_column, qualifier;
  };
  for (const Case& c : std::vector<Case>{
           {"amount", "o.amount", "amount", "o"},
           {"id", "\"\".id", "id", ""},
           {"x", "x", "x", std::nullopt},
           {"o.*", std::nullopt, "*", "o"},
           {"*", std::nullopt, std::nullopt, std::nullopt},
           {"n", "count(*)", std::nullopt, std::nullopt},
           {"total", "a + b.c", "a", std::nullopt},
       }) {
    SCOPED_TRACE(c.name);
    const std::optional<ColumnUses::FirstOutputs::Output> output = outputs.find(c.name);
    ASSERT_TRUE(output);
    EXPECT_EQ(output->expression, c.expression);
    EXPECT_EQ(output->source_column, c.source_column);
    EXPECT_EQ(output->qualifier, c.qualifier);
  }
  EXPECT_EQ(outputs.size(), 7u);
  EXPECT_FALSE(outputs.find("Amount"));
  EXPECT_FALSE(outputs.find("a"));
  // A default-built set finds nothing.
  EXPECT_FALSE(ColumnUses::FirstOutputs().find("amount"));
}

class EnsureCompiledSql : public TempProject {
 protected:
  // Color is off and output captured so messages compare as plain text. The temp bin folder comes
  // first on PATH, so the script written by fake_tarq is the one that runs.
  void SetUp() override {
    TempProject::SetUp();
    set_color_enabled(false);
    out().capture(true);
    const char* path = std::getenv("PATH");
    // An unset PATH is put back as an empty PATH rather than left unset.
    old_path = path != nullptr ? path : "";
    fs::create_directories(dir / "bin");
    ::setenv("PATH", ((dir / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", old_path.c_str(), 1);
    out().capture(false);
    TempProject::TearDown();
  }
  void fake_tarq(const std::string& body) {
    fs::path p = dir / "bin" / "tarq";
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    ::chmod(p.c_str(), 0755);
  }
  std::string old_path;
};

TEST_F(EnsureCompiledSql, AnExistingFolderIsUsedAsItIs) {
  // The script would create ran in the project; its absence shows that an existing target/compiled
  // stops it from running.
  fake_tarq("touch ran");
  fs::create_directories(project / "target/compiled");
  ASSERT_TRUE(ensure_compiled_sql(project));
  EXPECT_EQ(out().take_captured(), "Using existing compiled SQL files...\n");
  EXPECT_FALSE(fs::exists(project / "ran"));
}

TEST_F(EnsureCompiledSql, RunsTarqCompileInTheProject) {
  fake_tarq("echo \"$# $1\" > ran; echo noise; echo more noise >&2");
  ASSERT_TRUE(ensure_compiled_sql(project));
  EXPECT_EQ(out().take_captured(), "Running tarq compile to generate compiled SQL...\n");
  std::ifstream ran(project / "ran");
  std::string line;
  std::getline(ran, line);
  // "1 compile" means exactly one argument, compile, and ran lands in the project, so that is the
  // working folder. The script's own output is not echoed into the captured output.
  EXPECT_EQ(line, "1 compile");
}

TEST_F(EnsureCompiledSql, AFailedCompileCarriesBothOutputs) {
  fake_tarq("printf 'compiling\\n'; printf 'bad \\377 byte' >&2; exit 2");
  // The message holds stdout then stderr under their headings. The invalid byte on stderr is
  // replaced in the message, and no causes are attached.
  Status status = ensure_compiled_sql(project);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(),
            "tarq compile failed. Please run 'tarq compile' manually first.\nSTDOUT:\n"
            "compiling\n\nSTDERR:\nbad \xEF\xBF\xBD byte");
  EXPECT_TRUE(status.error().causes().empty());
}

TEST_F(EnsureCompiledSql, AMegabyteOnBothStreams) {
  // Each stream carries 1048576 bytes, more than a pipe buffer usually holds, so the call can only
  // return if neither full pipe is left waiting to be read.
  fake_tarq(
      "head -c 1048576 /dev/zero | tr '\\0' o; head -c 1048576 /dev/zero | tr '\\0' e >&2; "
      "exit 1");
  Status status = ensure_compiled_sql(project);
  ASSERT_FALSE(status);
  const std::string expected =
      "tarq compile failed. Please run 'tarq compile' manually first.\n"
      "STDOUT:\n" +
      std::string(1 << 20, 'o') + "\nSTDERR:\n" + std::string(1 << 20, 'e');
  // EXPECT_TRUE reports only the expression on a mismatch, not two megabytes of text.
  EXPECT_TRUE(status.error().message() == expected);
}

TEST_F(EnsureCompiledSql, MissingTarqIsTheSystemsError) {
  // With no script in the temp bin and only /usr/bin and /bin after it, starting fails with the
  // system's text. The start message has already been printed.
  Status status = ensure_compiled_sql(project);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "No such file or directory (os error 2)");
  EXPECT_TRUE(status.error().causes().empty());
  EXPECT_EQ(out().take_captured(), "Running tarq compile to generate compiled SQL...\n");
}

TEST_F(EnsureCompiledSql, ASignalIsAFailure) {
  // Death by signal 9 fails like a non-zero exit, and the output written before it is kept.
  fake_tarq("echo partial; kill -9 $$");
  Status status = ensure_compiled_sql(project);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(),
            "tarq compile failed. Please run 'tarq compile' manually first.\nSTDOUT:\n"
            "partial\n\nSTDERR:\n");
}

}  // namespace
}  // namespace vorn
