/*
 * Checks load_project_config. It reads tarq_project.yml from a project folder, takes its text
 * name, keeps the whole document, and picks database and schema from one output of a profiles.yml,
 * with per-field defaults. Candidate profile files are the one beside the project file, then
 * HOME/.tarq/profiles.yml, or ./.tarq/profiles.yml in the working directory when HOME is unset or
 * not Unicode. ConfigTest gives each test a fresh temporary folder and restores HOME and the
 * working directory afterwards. ProfileLookup runs a table of cases through one shared setup.
 */
#include "manifest/config.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "base/file.hpp"
#include "support/failing_open.hpp"

namespace vorn {
namespace {

namespace fs = std::filesystem;

// A fresh folder per test, with HOME and the working directory restored
// afterwards.
class ConfigTest : public testing::Test {
 protected:
  // mkdtemp fills in XXXXXX in place, so afterwards tmpl holds the created folder's path. HOME may
  // be absent, and then saved_home_ stays empty.
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "vorn-config-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    const char* home = std::getenv("HOME");
    if (home) saved_home_ = home;
    saved_cwd_ = fs::current_path();
  }

  // The working directory is restored before the folder is removed, since a test may have moved
  // into it. HOME is set back, or unset again if it was absent.
  void TearDown() override {
    fs::current_path(saved_cwd_);
    if (saved_home_)
      setenv("HOME", saved_home_->c_str(), 1);
    else
      unsetenv("HOME");
    fs::remove_all(root_);
  }

  // Writes `content` to `rel` under the test folder; "<dir>" makes a folder
  // there instead, "<fifo>" a FIFO without a writer, "<zero>" a link to
  // /dev/zero.
  void put(const fs::path& rel, std::string_view content) {
    // Parent folders are made first so tests can name nested paths. The ofstream temporary writes
    // and closes the file within one statement.
    fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    if (content == "<dir>") {
      fs::create_directories(p);
    } else if (content == "<fifo>") {
      // The FIFO gets no writer, so a blocking open for reading would wait on it.
      ASSERT_EQ(mkfifo(p.c_str(), 0666), 0);
    } else if (content == "<zero>") {
      fs::create_symlink("/dev/zero", p);
    } else {
      std::ofstream(p, std::ios::binary) << content;
    }
  }

  fs::path root_;
  std::optional<std::string> saved_home_;
  fs::path saved_cwd_;
};

// The message quotes the path exactly as passed (relative, with ./ or a trailing slash), not a
// resolved path.
TEST_F(ConfigTest, MissingProjectFileNamesThePathAsGiven) {
  fs::current_path(root_);
  for (const char* path : {"demo", "./demo/", "../nowhere/x"}) {
    auto r = load_project_config(path);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), Error(fmt::format("tarq_project.yml not found in '{}'. Please run this "
                                           "command from your TARQ project root directory.",
                                           path)));
  }
  // A dangling link in the file's place counts as missing too.
  fs::create_directories(root_ / "linked");
  // The link points at a file that does not exist.
  fs::create_symlink(root_ / "gone.yml", root_ / "linked" / "tarq_project.yml");
  auto r = load_project_config("linked");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message().starts_with("tarq_project.yml not found in 'linked'."));
}

// A folder in the file's place and a file that is not valid UTF-8 both fail to read. The expected
// cause is read_text_file's own message for the same path, so the loader must pass that reader's
// error through.
TEST_F(ConfigTest, UnreadableProjectFileCarriesTheReadError) {
  for (std::string content : {std::string("<dir>"), std::string("name: caf\xe9\n")}) {
    // Clears the previous iteration's file or folder so put can create the other kind.
    fs::remove_all(root_ / "p");
    put("p/tarq_project.yml", content);
    auto r = load_project_config(root_ / "p");
    ASSERT_FALSE(r.has_value());
    auto expected_cause = read_text_file(root_ / "p" / "tarq_project.yml");
    ASSERT_FALSE(expected_cause.has_value());
    EXPECT_EQ(r.error(),
              Error("Failed to read tarq_project.yml", {expected_cause.error().message()}));
  }
}

TEST_F(ConfigTest, ProjectFileThatIsNoRegularFileFailsAtOnce) {
  // A FIFO would block the open, /dev/zero would never end.
  for (const char* content : {"<fifo>", "<zero>"}) {
    fs::remove_all(root_ / "p");
    put("p/tarq_project.yml", content);
    auto r = load_project_config(root_ / "p");
    ASSERT_FALSE(r.has_value()) << content;
    // The loader refuses the path before reading it, with the fixed cause not a regular file.
    EXPECT_EQ(r.error(), Error("Failed to read tarq_project.yml", {"not a regular file"}))
        << content;
  }
}

// A profiles file the process or the system failed to read tells nothing of
// the profile: the configuration fails, naming the file, rather than take
// the defaults. Its own reasons still end the search quietly.
TEST_F(ConfigTest, AProfilesFileTheSystemFailedToReadFailsTheLoad) {
  put("p/tarq_project.yml", "name: shop\n");
  put("p/profiles.yml", "shop:\n  outputs:\n    dev: {database: PROJ_DB}\n");
  setenv("HOME", (root_ / "home").c_str(), 1);
  // While FailingOpen is in scope, opening the profiles file fails with os_error. EMFILE and EIO
  // fail the load with an IO error naming the file. EACCES is treated as the file's own problem,
  // so the search ends quietly on the default database.
  for (int os_error : {EMFILE, EIO, EACCES}) {
    const testing_support::FailingOpen failing("/profiles.yml", os_error);
    auto r = load_project_config(root_ / "p");
    if (os_error == EACCES) {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_EQ(r->database, "WORKS_CYCLES");
      continue;
    }
    ASSERT_FALSE(r.has_value()) << os_error;
    EXPECT_EQ(r.error(),
              Error(fmt::format("IO error for operation on {}: {}",
                                (root_ / "p" / "profiles.yml").native(), os_error_text(os_error))));
  }
  // Once the guard is gone, the same files load normally and PROJ_DB is read, so the earlier
  // outcomes came from the injected error.
  EXPECT_EQ(load_project_config(root_ / "p")->database, "PROJ_DB");
}

// A UTF-8 byte order mark at the start of either file is skipped before parsing.
TEST_F(ConfigTest, ByteOrderMarksAreAccepted) {
  setenv("HOME", (root_ / "home").c_str(), 1);
  put("p/tarq_project.yml", "\xEF\xBB\xBFname: shop\n");
  put("p/profiles.yml", "\xEF\xBB\xBFshop:\n  outputs:\n    dev: {database: DB, schema: s}\n");
  auto r = load_project_config(root_ / "p");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->name, "shop");
  EXPECT_EQ(r->database, "DB");
  EXPECT_EQ(r->schema, "s");
}

// An unclosed flow sequence, two documents and an undefined alias all fail. The single cause is
// whatever parse_yaml gives for the same text.
TEST_F(ConfigTest, ProjectFileThatIsNoYamlCarriesTheReaderError) {
  for (const char* content : {"name: [shop\n", "name: a\n---\nname: b\n", "a: *missing\n"}) {
    put("p/tarq_project.yml", content);
    auto r = load_project_config(root_ / "p");
    ASSERT_FALSE(r.has_value()) << content;
    EXPECT_EQ(r.error().message(), "Failed to parse tarq_project.yml");
    ASSERT_EQ(r.error().causes().size(), 1u);
    EXPECT_EQ(r.error().causes()[0], parse_yaml(content).error().message());
  }
}

TEST_F(ConfigTest, NameMustBeText) {
  // HOME points at an empty folder so no real profiles file can affect the load.
  setenv("HOME", (root_ / "home").c_str(), 1);
  // Top-level lists, numbers, booleans, null, a sequence, a missing key, an empty file, a plain
  // scalar document and an explicit int tag all fail with one message.
  for (const char* content :
       {"- name: shop\n", "name: 42\n", "name: true\n", "name: ~\n", "name: [shop]\n",
        "other: shop\n", "", "shop\n", "name: !!int '7'\n"}) {
    put("p/tarq_project.yml", content);
    auto r = load_project_config(root_ / "p");
    ASSERT_FALSE(r.has_value()) << content;
    EXPECT_EQ(r.error(), Error("'name' field not found in tarq_project.yml")) << content;
  }
  struct {
    const char* content;
    // Quoting or a str tag make 42 text, an unknown tag leaves the plain value, and of duplicate
    // keys the last one wins.
    const char* name;
  } good[] = {{"name: '42'\n", "42"},
              {"name: !!str 42\n", "42"},
              {"name: !custom shop\n", "shop"},
              {"name: first\nname: second\n", "second"}};
  for (const auto& g : good) {
    put("p/tarq_project.yml", g.content);
    auto r = load_project_config(root_ / "p");
    ASSERT_TRUE(r.has_value()) << g.content;
    EXPECT_EQ(r->name, g.name);
  }
}

// project_path keeps the string as given, including ./ and the trailing slash. With no profiles
// found, the defaults WORKS_CYCLES and public apply. project_yaml keeps every top-level entry in
// file order, so models is the third.
TEST_F(ConfigTest, KeepsThePathAsGivenAndTheWholeDocument) {
  setenv("HOME", (root_ / "home").c_str(), 1);
  fs::current_path(root_);
  put("shop/tarq_project.yml",
      "name: shop\nversion: '1.0'\nmodels:\n  shop:\n    +materialized: view\n");
  auto r = load_project_config("./shop/");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->project_path.native(), "./shop/");
  EXPECT_EQ(r->name, "shop");
  EXPECT_EQ(r->database, "WORKS_CYCLES");
  EXPECT_EQ(r->schema, "public");
  ASSERT_EQ(r->project_yaml.entries.size(), 3u);
  EXPECT_EQ(r->project_yaml.entries[2].first.text, "models");
  EXPECT_EQ(*r->project_yaml.get("models")->get("shop")->get("+materialized")->as_string(), "view");
}

// How a case sets HOME: to the test's home folder, removed, or to a path that is not valid
// Unicode.
enum class Home { Set, Unset, NotUnicode };

struct ProfileCase {
  const char* label;
  const char* project_file;      // tarq_project.yml
  const char* project_profiles;  // profiles.yml beside it; nullptr: none
  const char* home_profiles;     // HOME/.tarq/profiles.yml
  const char* cwd_profiles;      // ./.tarq/profiles.yml in the working directory
  Home home;
  // Expected results. WORKS_CYCLES and public are what each field falls back to when no profile
  // supplies it.
  const char* database;
  const char* schema;
};

// gtest uses this to name a parameter in output, so the label is printed instead of raw struct
// bytes.
void PrintTo(const ProfileCase& c, std::ostream* os) {
  *os << c.label;
}

constexpr const char* kShop = "name: shop\n";
// The home and working-directory profiles carry distinct values, so the result shows which file
// was read.
constexpr const char* kHomeShop =
    "shop:\n  outputs:\n    dev:\n      database: HOME_DB\n      schema: home_schema\n";
constexpr const char* kCwdShop =
    "shop:\n  outputs:\n    dev:\n      database: CWD_DB\n      schema: cwd_schema\n";

class ProfileLookup : public ConfigTest, public testing::WithParamInterface<ProfileCase> {};

TEST_P(ProfileLookup, FindsTheTargetOrFallsBack) {
  const ProfileCase& c = GetParam();
  put("proj/tarq_project.yml", c.project_file);
  if (c.project_profiles) put("proj/profiles.yml", c.project_profiles);
  if (c.home_profiles) put("home/.tarq/profiles.yml", c.home_profiles);
  if (c.cwd_profiles) put("cwd/.tarq/profiles.yml", c.cwd_profiles);
  // Created explicitly because a case may write no file under cwd.
  fs::create_directories(root_ / "cwd");
  fs::current_path(root_ / "cwd");
  switch (c.home) {
    case Home::Set:
      setenv("HOME", (root_ / "home").c_str(), 1);
      break;
    case Home::Unset:
      unsetenv("HOME");
      break;
    case Home::NotUnicode:
      setenv("HOME", (root_ / "home\xff").c_str(), 1);
      break;
  }
  auto r = load_project_config(root_ / "proj");
  ASSERT_TRUE(r.has_value()) << c.label << ": " << r.error().message();
  EXPECT_EQ(r->database, c.database) << c.label;
  EXPECT_EQ(r->schema, c.schema) << c.label;
}

// A file that parses but lacks the profile, or whose profile lacks the chosen output, lets the
// next candidate decide. An unreadable, unparsable or non-regular file ends the search on the
// defaults, and so does a chosen output that is present but not a mapping. Inside a chosen output,
// a non-text database or schema falls back to its own default, field by field.
INSTANTIATE_TEST_SUITE_P(
    Config, ProfileLookup,
    testing::Values(
        ProfileCase{"no profiles anywhere", kShop, nullptr, nullptr, nullptr, Home::Set,
                    "WORKS_CYCLES", "public"},
        ProfileCase{"project folder first", kShop,
                    "shop:\n  outputs:\n    dev: {database: PROJ_DB, schema: proj}\n", kHomeShop,
                    nullptr, Home::Set, "PROJ_DB", "proj"},
        ProfileCase{"home when the project has none", kShop, nullptr, kHomeShop, nullptr, Home::Set,
                    "HOME_DB", "home_schema"},
        ProfileCase{"home when the project file lacks the profile", kShop,
                    "other:\n  outputs:\n    dev: {database: X}\n", kHomeShop, nullptr, Home::Set,
                    "HOME_DB", "home_schema"},
        ProfileCase{"an empty project file lets home decide", kShop, "", kHomeShop, nullptr,
                    Home::Set, "HOME_DB", "home_schema"},
        ProfileCase{"a list lets home decide", kShop, "- shop\n", kHomeShop, nullptr, Home::Set,
                    "HOME_DB", "home_schema"},
        ProfileCase{"invalid YAML ends the search", kShop, "shop: [\n", kHomeShop, nullptr,
                    Home::Set, "WORKS_CYCLES", "public"},
        ProfileCase{"two documents end the search", kShop, "a: 1\n---\nb: 2\n", kHomeShop, nullptr,
                    Home::Set, "WORKS_CYCLES", "public"},
        ProfileCase{"invalid UTF-8 ends the search", kShop, "shop: caf\xe9\n", kHomeShop, nullptr,
                    Home::Set, "WORKS_CYCLES", "public"},
        ProfileCase{"an unreadable file ends the search", kShop, "<dir>", kHomeShop, nullptr,
                    Home::Set, "WORKS_CYCLES", "public"},
        ProfileCase{"broken home file gives the defaults", kShop, nullptr, "shop: {\n", nullptr,
                    Home::Set, "WORKS_CYCLES", "public"},
        ProfileCase{"a FIFO ends the search", kShop, "<fifo>", kHomeShop, nullptr, Home::Set,
                    "WORKS_CYCLES", "public"},
        ProfileCase{"a device ends the search", kShop, "<zero>", kHomeShop, nullptr, Home::Set,
                    "WORKS_CYCLES", "public"},
        ProfileCase{"a FIFO at home gives the defaults", kShop, nullptr, "<fifo>", nullptr,
                    Home::Set, "WORKS_CYCLES", "public"},
        ProfileCase{"profile key names the profile", "name: shop\nprofile: warehouse\n",
                    "shop:\n  outputs:\n    dev: {database: WRONG}\n"
                    "warehouse:\n  outputs:\n    dev: {database: WH, schema: wh}\n",
                    nullptr, nullptr, Home::Set, "WH", "wh"},
        ProfileCase{"a profile that is no text means the project name", "name: shop\nprofile: 5\n",
                    nullptr, kHomeShop, nullptr, Home::Set, "HOME_DB", "home_schema"},
        ProfileCase{"target picks the output", kShop,
                    "shop:\n  target: prod\n  outputs:\n    dev: {database: DEV}\n"
                    "    prod: {database: PROD, schema: p}\n",
                    nullptr, nullptr, Home::Set, "PROD", "p"},
        ProfileCase{"a target that is no text means dev", kShop,
                    "shop:\n  target: 1\n  outputs:\n    dev: {database: DEV}\n    1: {database: "
                    "ONE}\n",
                    nullptr, nullptr, Home::Set, "DEV", "public"},
        ProfileCase{"without dev in outputs the next candidate decides", kShop,
                    "shop:\n  outputs:\n    prod: {database: PROD}\n", kHomeShop, nullptr,
                    Home::Set, "HOME_DB", "home_schema"},
        ProfileCase{"a named target missing from outputs", kShop,
                    "shop:\n  target: prod\n  outputs:\n    dev: {database: DEV}\n", kHomeShop,
                    nullptr, Home::Set, "HOME_DB", "home_schema"},
        ProfileCase{"outputs that are no mapping", kShop, "shop:\n  outputs: [dev]\n", kHomeShop,
                    nullptr, Home::Set, "HOME_DB", "home_schema"},
        ProfileCase{"a profile that is no mapping", kShop, "shop: dev\n", kHomeShop, nullptr,
                    Home::Set, "HOME_DB", "home_schema"},
        ProfileCase{"a number for database", kShop,
                    "shop:\n  outputs:\n    dev: {database: 123, schema: s}\n", kHomeShop, nullptr,
                    Home::Set, "WORKS_CYCLES", "s"},
        ProfileCase{"no database and a boolean schema", kShop,
                    "shop:\n  outputs:\n    dev: {schema: yes}\n", kHomeShop, nullptr, Home::Set,
                    "WORKS_CYCLES", "public"},
        ProfileCase{"tagged values count as what they tag", kShop,
                    "shop:\n  target: !t prod\n  outputs: !o\n    prod: {database: !!str 123, "
                    "schema: !env s}\n",
                    nullptr, nullptr, Home::Set, "123", "s"},
        ProfileCase{"a target entry that is no mapping still ends the search", kShop,
                    "shop:\n  outputs:\n    dev: 5\n", kHomeShop, nullptr, Home::Set,
                    "WORKS_CYCLES", "public"},
        ProfileCase{"an empty target entry still ends the search", kShop,
                    "shop:\n  outputs:\n    dev:\n", kHomeShop, nullptr, Home::Set, "WORKS_CYCLES",
                    "public"},
        ProfileCase{"the last of duplicate profiles counts", kShop,
                    "shop:\n  outputs:\n    dev: {database: FIRST}\n"
                    "shop:\n  outputs:\n    dev: {database: SECOND}\n",
                    nullptr, nullptr, Home::Set, "SECOND", "public"},
        ProfileCase{"HOME unset reads the working directory", kShop, nullptr, kHomeShop, kCwdShop,
                    Home::Unset, "CWD_DB", "cwd_schema"},
        ProfileCase{"HOME not Unicode reads the working directory", kShop, nullptr, kHomeShop,
                    kCwdShop, Home::NotUnicode, "CWD_DB", "cwd_schema"},
        ProfileCase{"HOME set ignores the working directory", kShop, nullptr, nullptr, kCwdShop,
                    Home::Set, "WORKS_CYCLES", "public"}));

}  // namespace
}  // namespace vorn
