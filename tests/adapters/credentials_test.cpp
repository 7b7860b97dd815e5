/*
 * These tests check load_credentials: each one writes project and profile files into a fresh
 * temporary folder, builds a fake environment from a map, and compares the result's login,
 * database, schema and role fields, or the error it returns. The lookup handed to load_credentials
 * reads only that map, so the real environment is never touched, apart from the last test, which
 * checks process_environment against getenv. The tables trace the profile search order: the
 * project's profiles.yml, then $HOME/.tarq, then the working directory's .tarq, and finally the
 * TARQ and PUBLIC defaults. They also cover the order in which the required PARVANE_ variables are
 * checked.
 */
#include "adapters/credentials.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>

namespace vorn {
namespace {

namespace fs = std::filesystem;

using Env = std::map<std::string, std::string>;

// The lambda holds env by reference, so the map must outlive every call. A temporary map works
// only when the lookup is used within the same full expression, as in the
// OptionalVariablesOverride loop.
EnvironmentLookup lookup_in(const Env& env) {
  // A missing name gives nullopt, while a name set to "" gives an empty string. The tests tell
  // these two apart: an empty PARVANE_ACCOUNT counts as set.
  return [&env](const char* name) -> std::optional<std::string> {
    const auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

// The four required variables, each holding valid text; tests add to them or override them through
// with().
const Env kLogin = {{"PARVANE_ACCOUNT", "acme"},
                    {"PARVANE_USER", "ann"},
                    {"PARVANE_PASSWORD", "s3cret"},
                    {"PARVANE_WAREHOUSE", "wh"}};

// Takes env by value, so the caller's map stays unchanged, and later keys overwrite earlier ones.
// For example, with(kLogin, {{"HOME", h}}) gives five entries.
Env with(Env env, const Env& more) {
  for (const auto& [k, v] : more) env[k] = v;
  return env;
}

// A fresh folder per test; the working directory is restored afterwards.
class CredentialsTest : public testing::Test {
 protected:
  // mkdtemp replaces XXXXXX with a unique name and creates the folder. Because the assertion is in
  // SetUp, a failure there ends the test before its body runs.
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "vorn-credentials-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    saved_cwd_ = fs::current_path();
  }
  // The saved working directory is restored before the folder is removed, so the process is never
  // left inside a deleted directory.
  void TearDown() override {
    fs::current_path(saved_cwd_);
    fs::remove_all(root_);
  }
  // Parent folders are created first, so one call can write a nested path such as
  // home/.tarq/profiles.yml. Binary mode writes the bytes unchanged.
  void put(const fs::path& rel, std::string_view content) {
    const fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }

  fs::path root_;
  fs::path saved_cwd_;
};

// One row of the profile-search table. A null file pointer means that file is not written;
// database and schema are the expected results.
struct ProfileCase {
  const char* label;
  const char* project_file;      // proj/tarq_project.yml; nullptr: none
  const char* project_profiles;  // proj/profiles.yml; nullptr: none
  const char* home_profiles;     // home/.tarq/profiles.yml; nullptr: none
  const char* database;
  const char* schema;
};

// kProject names the profile shop. kHome gives that profile a dev output, so it is found only when
// the search reaches the home folder.
constexpr const char* kProject = "name: shop\nprofile: shop\n";
constexpr const char* kHome = "shop:\n  outputs:\n    dev: {database: HOME_DB, schema: home}\n";

// Every row expects success, even with unparsable files; failing to find or read a profile only
// moves the search on or falls back to TARQ and PUBLIC. Trace of "home profiles next": there is no
// proj/profiles.yml, and home holds shop.outputs.dev, so the result is HOME_DB and home.
TEST_F(CredentialsTest, DatabaseAndSchemaFromTheProfile) {
  const ProfileCase cases[] = {
      {"no profiles anywhere", kProject, nullptr, nullptr, "TARQ", "PUBLIC"},
      {"no tarq_project.yml", nullptr, "shop:\n  outputs:\n    dev: {database: X}\n", kHome, "TARQ",
       "PUBLIC"},
      {"project profiles first", kProject,
       "shop:\n  outputs:\n    dev: {database: PROJ, schema: p}\n", kHome, "PROJ", "p"},
      {"home profiles next", kProject, nullptr, kHome, "HOME_DB", "home"},
      {"invalid project profiles end the search", kProject, "shop: [\n", kHome, "TARQ", "PUBLIC"},
      {"project profiles without the profile", kProject,
       "other:\n  outputs:\n    dev: {database: X}\n", kHome, "HOME_DB", "home"},
      {"no target means dev", kProject,
       "shop:\n  outputs:\n    dev: {database: DEV}\n    prod: {database: PROD}\n", nullptr, "DEV",
       "PUBLIC"},
      {"a target that is a number means dev", kProject,
       "shop:\n  target: 2\n  outputs:\n    dev: {database: DEV}\n    2: {database: TWO}\n",
       nullptr, "DEV", "PUBLIC"},
      {"the named target", kProject,
       "shop:\n  target: prod\n  outputs:\n    dev: {database: DEV}\n    prod: {database: PROD}\n",
       nullptr, "PROD", "PUBLIC"},
      {"a missing target moves on", kProject,
       "shop:\n  target: prod\n  outputs:\n    dev: {database: DEV}\n", kHome, "HOME_DB", "home"},
      {"schema without database", kProject, "shop:\n  outputs:\n    dev: {schema: only}\n", nullptr,
       "TARQ", "only"},
      {"values that are no text", kProject,
       "shop:\n  outputs:\n    dev: {database: 12, schema: [a]}\n", nullptr, "TARQ", "PUBLIC"},
      {"the project's name is no profile name", "name: shop\n",
       "shop:\n  outputs:\n    dev: {database: NAMED}\n", nullptr, "TARQ", "PUBLIC"},
      {"a profile that is no text", "name: shop\nprofile: 3\n",
       "3:\n  outputs:\n    dev: {database: THREE}\n", nullptr, "TARQ", "PUBLIC"},
      {"tarq_project.yml that does not parse", "name: [\nprofile: shop\n",
       "shop:\n  outputs:\n    dev: {database: X}\n", nullptr, "TARQ", "PUBLIC"},
  };
  // Both folders are cleared so no file from an earlier row leaks in. proj is recreated even when
  // nothing is written into it, because it is the project directory passed to load_credentials.
  for (const ProfileCase& c : cases) {
    fs::remove_all(root_ / "proj");
    fs::remove_all(root_ / "home");
    fs::create_directories(root_ / "proj");
    if (c.project_file) put("proj/tarq_project.yml", c.project_file);
    if (c.project_profiles) put("proj/profiles.yml", c.project_profiles);
    if (c.home_profiles) put("home/.tarq/profiles.yml", c.home_profiles);
    // HOME points at this test's own home folder; kLogin alone sets no HOME.
    const Env env = with(kLogin, {{"HOME", (root_ / "home").string()}});
    auto r = load_credentials(root_ / "proj", lookup_in(env));
    ASSERT_TRUE(r.has_value()) << c.label << ": " << r.error().message();
    EXPECT_EQ(r->database, c.database) << c.label;
    EXPECT_EQ(r->schema, c.schema) << c.label;
  }
}

// Two environments are tried: kLogin with no HOME, and a HOME whose value ends in byte 0xFF. Both
// must fall through to the working directory's profile, giving CWD and here, even though root/home
// holds a matching profile.
TEST_F(CredentialsTest, WithoutAUsableHomeTheWorkingDirectoryIsSearched) {
  put("proj/tarq_project.yml", kProject);
  put("cwd/.tarq/profiles.yml", "shop:\n  outputs:\n    dev: {database: CWD, schema: here}\n");
  put("home/.tarq/profiles.yml", kHome);
  // Changes the process's working directory; TearDown puts it back.
  fs::current_path(root_ / "cwd");
  for (const Env& env : {kLogin, with(kLogin, {{"HOME", (root_ / "home\xff").string()}})}) {
    auto r = load_credentials(root_ / "proj", lookup_in(env));
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->database, "CWD");
    EXPECT_EQ(r->schema, "here");
  }
}

// With no profiles file, database and schema take the TARQ and PUBLIC defaults, and role stays
// absent when PARVANE_ROLE is not set.
TEST_F(CredentialsTest, LoginFromTheEnvironment) {
  put("proj/tarq_project.yml", kProject);
  auto r = load_credentials(root_ / "proj", lookup_in(kLogin));
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->account, "acme");
  EXPECT_EQ(r->user, "ann");
  EXPECT_EQ(r->password, "s3cret");
  EXPECT_EQ(r->warehouse, "wh");
  EXPECT_EQ(r->database, "TARQ");
  EXPECT_EQ(r->schema, "PUBLIC");
  EXPECT_EQ(r->role, std::nullopt);
}

// Row by row: no extra variables keeps the profile's values. Set variables replace them. An empty
// value still replaces them, so database and role become "" while schema stays prof. Values that
// are not valid UTF-8 are ignored rather than failing, leaving the profile values and no role.
TEST_F(CredentialsTest, OptionalVariablesOverride) {
  put("proj/tarq_project.yml", kProject);
  put("proj/profiles.yml", "shop:\n  outputs:\n    dev: {database: PROF, schema: prof}\n");
  const struct {
    Env extra;
    const char* database;
    const char* schema;
    std::optional<std::string> role;
  } cases[] = {
      {{}, "PROF", "prof", std::nullopt},
      {{{"PARVANE_DATABASE", "ENV_DB"}, {"PARVANE_SCHEMA", "env"}, {"PARVANE_ROLE", "admin"}},
       "ENV_DB",
       "env",
       "admin"},
      {{{"PARVANE_DATABASE", ""}, {"PARVANE_ROLE", ""}}, "", "prof", ""},
      {{{"PARVANE_DATABASE", "bad\xff"}, {"PARVANE_SCHEMA", "\xc3"}, {"PARVANE_ROLE", "\xfe"}},
       "PROF",
       "prof",
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = load_credentials(root_ / "proj", lookup_in(with(kLogin, c.extra)));
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->database, c.database);
    EXPECT_EQ(r->schema, c.schema);
    EXPECT_EQ(r->role, c.role);
  }
}

// Required variables are checked in the order ACCOUNT, USER, PASSWORD, WAREHOUSE, and only the
// first failure is reported. The third row sets WAREHOUSE but not PASSWORD, so PASSWORD is named.
// A value that is not UTF-8 is reported as not set, with its text escaped in the cause: byte 0xFF
// becomes \xFF, a quote and a newline become \" and \n, and a valid é is kept.
TEST_F(CredentialsTest, TheFirstMissingRequiredVariableIsReported) {
  // The profile's login values are never read.
  put("proj/tarq_project.yml", kProject);
  put("proj/profiles.yml",
      "shop:\n  outputs:\n    dev: {account: a, user: u, password: p, warehouse: w}\n");
  // The cause when a variable is absent, as opposed to present but not UTF-8.
  const char* const kNotFound = "environment variable not found";
  const struct {
    Env env;
    const char* message;
    const char* cause;
  } cases[] = {
      {{}, "PARVANE_ACCOUNT environment variable not set", kNotFound},
      {{{"PARVANE_ACCOUNT", ""}}, "PARVANE_USER environment variable not set", kNotFound},
      {{{"PARVANE_ACCOUNT", "a"}, {"PARVANE_USER", "u"}, {"PARVANE_WAREHOUSE", "w"}},
       "PARVANE_PASSWORD environment variable not set",
       kNotFound},
      {{{"PARVANE_ACCOUNT", "a"}, {"PARVANE_USER", "u"}, {"PARVANE_PASSWORD", "p"}},
       "PARVANE_WAREHOUSE environment variable not set",
       kNotFound},
      {with(kLogin, {{"PARVANE_ACCOUNT", "ac\xffme\"\n"}}),
       "PARVANE_ACCOUNT environment variable not set",
       "environment variable was not valid unicode: \"ac\\xFFme\\\"\\n\""},
      {with(kLogin, {{"PARVANE_USER", "\xc3\xa9\xc3"}}),
       "PARVANE_USER environment variable not set",
       "environment variable was not valid unicode: \"\xc3\xa9\\xC3\""},
      // A password is never shown, not even one that is not UTF-8.
      {with(kLogin, {{"PARVANE_PASSWORD", "hunter2\xff"}}),
       "PARVANE_PASSWORD environment variable not set",
       "environment variable was not valid unicode"},
      {with(kLogin, {{"PARVANE_WAREHOUSE", "\x80"}}),
       "PARVANE_WAREHOUSE environment variable not set",
       "environment variable was not valid unicode: \"\\x80\""},
      // Control characters, C1 ones included, are escaped as in every error.
      {with(kLogin, {{"PARVANE_WAREHOUSE", "\xff\x1b[2J\xc2\x9b\t"}}),
       "PARVANE_WAREHOUSE environment variable not set",
       "environment variable was not valid unicode: \"\\xFF\\u{1b}[2J\\u{9b}\\t\""},
  };
  // Error equality covers both the message and the list of causes, so the escaped text must match
  // exactly.
  for (const auto& c : cases) {
    auto r = load_credentials(root_ / "proj", lookup_in(c.env));
    ASSERT_FALSE(r.has_value()) << c.message;
    EXPECT_EQ(r.error(), Error(c.message, {c.cause}));
  }
}

// Reads the real process environment; PATH may be unset, in which case nullopt is expected.
TEST(ProcessEnvironment, ReadsTheProcessEnvironment) {
  const EnvironmentLookup env = process_environment();
  const char* path = std::getenv("PATH");
  EXPECT_EQ(env("PATH"), path ? std::optional<std::string>(path) : std::nullopt);
  EXPECT_EQ(env("VORN_SURELY_UNSET_VARIABLE_1234"), std::nullopt);
}

}  // namespace
}  // namespace vorn
