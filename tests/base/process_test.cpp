/*
 * Tests program lookup and process running. Each test gets a fresh temporary folder made with
 * mkdtemp and removed in TearDown. script writes a /bin/sh script there with or without the
 * execute bit, and run puts the program's file name in front of the arguments as the first
 * argument before calling run_process. The tests check that lookup uses only absolute PATH-style
 * entries, how arguments, working folder, both output streams, exit codes and ending signals are
 * reported, that the child gets the default SIGPIPE handling, and the system's own error text when
 * a start fails.
 */
#include "base/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace vorn {
namespace {

namespace fs = std::filesystem;

class Process : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place inside tmpl's buffer, so tmpl holds the created path
    // afterwards.
    std::string tmpl = (fs::temp_directory_path() / "vorn-process-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path script(const fs::path& where, const std::string& name, const std::string& body,
                  bool executable = true) {
    fs::create_directories(where);
    fs::path p = where / name;
    // The temporary ofstream is flushed and closed at the end of this statement, before chmod
    // runs.
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    ::chmod(p.c_str(), executable ? 0755 : 0644);
    return p;
  }

  Result<ProcessOutput> run(const fs::path& program, std::vector<std::string> args,
                            std::optional<fs::path> cwd = std::nullopt) {
    // Only the file name becomes the first argument, so ".../bin/tool" is passed as "tool".
    args.insert(args.begin(), program.filename().string());
    return run_process(ProcessSpec{program, std::move(args), std::move(cwd)});
  }

  fs::path dir;
};

TEST_F(Process, LookupUsesOnlyAbsolutePathEntries) {
  fs::path bin = dir / "bin";
  script(bin, "tool", "exit 0");
  script(dir / "rel", "tool", "exit 0");
  fs::create_directories(dir / "other" / "tool");  // a folder of that name is no program

  std::string abs = bin.string();
  // The first entry holds a folder named tool, which is passed over, so the lookup falls through
  // to bin/tool.
  auto found = find_program_in("tool", (dir / "other").string() + ":" + abs);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, bin / "tool");

  // Relative entries are never searched, whatever the working folder holds.
  fs::path old = fs::current_path();
  fs::current_path(dir / "rel");
  // ".", the empty entry and "rel" are all relative and are skipped. The only absolute entry does
  // not exist, which gives the file-not-found text.
  auto relative = find_program_in("tool", ".::rel:" + (dir / "missing").string());
  fs::current_path(old);
  ASSERT_FALSE(relative.has_value());
  EXPECT_EQ(relative.error().message(), "No such file or directory (os error 2)");

  // Mode 0644: the file exists but is not executable, so the lookup reports permission denied
  // instead of not found.
  script(dir / "noexec", "tool", "exit 0", false);
  auto denied = find_program_in("tool", (dir / "noexec").string());
  ASSERT_FALSE(denied.has_value());
  EXPECT_EQ(denied.error().message(), "Permission denied (os error 13)");
}

TEST_F(Process, ArgumentsWorkingFolderAndBothStreams) {
  fs::path prog = script(dir / "bin", "tool",
                         "printf '%s|' \"$@\"; pwd; echo oops >&2; cat; echo end >&2; exit 3");
  fs::create_directories(dir / "work");
  fs::path before = fs::current_path();
  // "$HOME" must arrive unexpanded and the empty argument must arrive as an empty word, which
  // gives "||".
  auto result = run(prog, {"a b", "", "$HOME"}, dir / "work");
  // Setting the child's working folder must leave the test process's own folder unchanged.
  EXPECT_EQ(fs::current_path(), before);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  // No shell: each argument arrives as one word, untouched; stdin is empty.
  EXPECT_EQ(result->stdout_bytes, "a b||$HOME|" + fs::canonical(dir / "work").string() + "\n");
  EXPECT_EQ(result->stderr_bytes, "oops\nend\n");
  EXPECT_EQ(result->exit_code, 3);
  EXPECT_FALSE(result->term_signal.has_value());
  EXPECT_FALSE(result->success());
}

TEST_F(Process, EndedBySignal) {
  // $$ is the shell's own process id, so the script ends by its own SIGTERM and there is no exit
  // code.
  fs::path prog = script(dir / "bin", "tool", "kill -TERM $$");
  auto result = run(prog, {});
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->exit_code.has_value());
  EXPECT_EQ(result->term_signal, SIGTERM);
  EXPECT_FALSE(result->success());
}

TEST_F(Process, ChildGetsTheDefaultBrokenPipeSignal) {
  ::signal(SIGPIPE, SIG_IGN);
  // Bit 13 of the ignored-signal mask is SIGPIPE.
  fs::path prog = script(dir / "bin", "tool", "grep SigIgn /proc/$$/status");
  auto result = run(prog, {});
  ::signal(SIGPIPE, SIG_DFL);
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(result->stdout_bytes.rfind("SigIgn:", 0), 0u) << result->stdout_bytes;
  // substr(7) skips "SigIgn:"; stoull skips the whitespace and reads the hexadecimal mask. Signal
  // n sits in bit n-1, so SIGPIPE (13) is 1 << 12, which is 0x1000.
  unsigned long long mask = std::stoull(result->stdout_bytes.substr(7), nullptr, 16);
  EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u);
}

TEST_F(Process, StartFailuresAreTheSystemsText) {
  auto missing = run(dir / "nope", {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");
  fs::path prog = script(dir / "bin", "tool", "exit 0");
  // A missing working folder gives the same text as a missing program, so it is a start failure
  // and not an exit code.
  auto no_dir = run(prog, {}, dir / "no-such-folder");
  ASSERT_FALSE(no_dir.has_value());
  EXPECT_EQ(no_dir.error().message(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace vorn
