#include "commands/compile.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "capture.hpp"

namespace vorn {
namespace {

namespace fs = std::filesystem;

class Compile : public testing::ReportTest {
 protected:
  void SetUp() override {
    ReportTest::SetUp();
    std::string tmpl = (fs::temp_directory_path() / "vorn-compile-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = fs::canonical(tmpl);
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "project");
    const char* path = std::getenv("PATH");
    old_path = path != nullptr ? path : "";
    old_cwd = fs::current_path();
    set_path((dir / "bin").string() + ":/usr/bin:/bin");
  }
  void TearDown() override {
    ::setenv("PATH", old_path.c_str(), 1);
    fs::current_path(old_cwd);
    fs::remove_all(dir);
    ReportTest::TearDown();
  }
  void set_path(const std::string& value) { ::setenv("PATH", value.c_str(), 1); }
  void fake_tarq(const fs::path& where, const std::string& body) {
    fs::path p = where / "tarq";
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    ::chmod(p.c_str(), 0755);
  }

  fs::path dir;
  std::string old_path;
  fs::path old_cwd;
};

TEST_F(Compile, RunsTarqInTheProjectWithTheModelName) {
  fake_tarq(dir / "bin", "echo \"$# $1 $2 [$3] $(pwd)\"");
  struct Case {
    const char* typed;
    const char* passed;
  } cases[] = {
      {"orders.sql", "orders"}, {"orders.SQL", "orders.SQL"}, {".sql", ""}, {"a.sql.sql", "a.sql"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    ASSERT_TRUE(compile_model(dir / "project", c.typed).has_value());
    EXPECT_EQ(stdout_text(),
              fmt::format("3 compile --select [{}] {}\n", c.passed, (dir / "project").string()));
  }
  EXPECT_EQ(fs::current_path(), old_cwd);
}

TEST_F(Compile, PassesOutputThroughThenFails) {
  fake_tarq(dir / "bin", "printf 'out\\377\\n'; printf 'err\\n' >&2; exit 1");
  auto result = compile_model(dir / "project", "orders");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "tarq compile failed");
  EXPECT_TRUE(result.error().causes().empty());
  EXPECT_EQ(stdout_text(), "out\uFFFD\n");
  EXPECT_EQ(stderr_text(), "err\n");
}

TEST_F(Compile, MissingTarqIsTheSystemsMessage) {
  set_path((dir / "bin").string());
  auto result = compile_model(dir / "project", "orders");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "No such file or directory (os error 2)");
  EXPECT_TRUE(result.error().causes().empty());
  EXPECT_EQ(stdout_text(), "");
}

TEST_F(Compile, LargeOutputOnBothStreams) {
  // A megabyte to standard error before anything to standard output: a
  // reader that waits on one pipe only would hang here.
  fake_tarq(dir / "bin",
            "head -c 1048576 /dev/zero | tr '\\0' e >&2; head -c 1048576 /dev/zero | tr '\\0' o");
  ASSERT_TRUE(compile_model(dir / "project", "orders").has_value());
  EXPECT_EQ(stdout_text(), std::string(1 << 20, 'o'));
  EXPECT_EQ(stderr_text(), std::string(1 << 20, 'e'));
}

// Nothing of the tool's output is shown while it runs, however much it
// writes: the tool looks at the file that is vorn's standard output once it
// has written a megabyte, and finds it empty.
TEST_F(Compile, OutputIsShownOnceTheToolHasEnded) {
  const fs::path shown = dir / "shown";
  fake_tarq(dir / "bin", fmt::format("head -c 1048576 /dev/zero | tr '\\0' o; printf e >&2; "
                                     "stat -c %s '{}' > '{}'",
                                     shown.string(), (dir / "seen").string()));
  out().capture(false);
  std::fflush(stdout);
  const int saved_stdout = ::dup(STDOUT_FILENO);
  const int file = ::open(shown.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::dup2(file, STDOUT_FILENO);
  ::close(file);
  const bool ok = compile_model(dir / "project", "orders").has_value();
  out().flush();
  ::dup2(saved_stdout, STDOUT_FILENO);
  ::close(saved_stdout);
  out().capture(true);

  EXPECT_TRUE(ok);
  std::ifstream seen(dir / "seen");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(seen), {}), "0\n");
  std::ifstream in(shown);
  EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == std::string(1 << 20, 'o'));
  EXPECT_EQ(stderr_text(), "e");
}

// The output is passed on piece by piece as it is read back: a character
// cut between two reads must still come out whole, and a bad byte at the
// very end still becomes U+FFFD.
TEST_F(Compile, CharactersCutBetweenReadsStayWhole) {
  // Three bytes a line, so the 64 KiB reads end inside characters.
  fake_tarq(dir / "bin",
            "yes 'é' | head -n 400000; printf '\342\202' >&2; yes '€' | head -n 300000 >&2; "
            "printf '\342\202'");
  ASSERT_TRUE(compile_model(dir / "project", "orders").has_value());
  std::string lines_e;
  for (int i = 0; i < 400000; ++i) lines_e += "é\n";
  std::string lines_euro;
  for (int i = 0; i < 300000; ++i) lines_euro += "€\n";
  const std::string stdout_got = stdout_text();
  EXPECT_TRUE(stdout_got == lines_e + "\uFFFD") << stdout_got.size();
  const std::string stderr_got = stderr_text();
  EXPECT_TRUE(stderr_got == "\uFFFD" + lines_euro) << stderr_got.size();
}

TEST_F(Compile, ATarqInsideTheProjectIsNeverRun) {
  fake_tarq(dir / "project", "echo project-tarq; touch ran");
  fake_tarq(dir / "bin", "echo installed-tarq");
  fs::current_path(dir / "project");
  set_path(".::" + (dir / "bin").string());
  ASSERT_TRUE(compile_model(".", "orders").has_value());
  EXPECT_EQ(stdout_text(), "installed-tarq\n");
  set_path(".");
  auto result = compile_model(".", "orders");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(dir / "project" / "ran"));
}

}  // namespace
}  // namespace vorn
