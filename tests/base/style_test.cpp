#include "base/style.hpp"

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace vorn {
namespace {

// When this program is started by the terminal test below, it reports the two
// colour switches as a fresh process sees them, then ends before any test
// runs.
const bool kReportChild = [] {
  const char* fd = std::getenv("VORN_COLOR_REPORT_FD");
  if (fd == nullptr) return false;
  std::string report = std::string("out=") + (color_enabled() ? "1" : "0") +
                       " err=" + (stderr_color_enabled() ? "1" : "0");
  ssize_t n = ::write(std::atoi(fd), report.data(), report.size());
  _exit(n == static_cast<ssize_t>(report.size()) ? 0 : 3);
}();

struct DecideCase {
  const char* force;
  const char* no_color;
  const char* clicolor;
  bool terminal;
  bool expected;
};

TEST(DecideColor, Table) {
  const DecideCase cases[] = {
      {nullptr, nullptr, nullptr, true, true},
      {nullptr, nullptr, nullptr, false, false},
      {"1", nullptr, nullptr, false, true},
      {"yes", nullptr, nullptr, false, true},
      {"0", nullptr, nullptr, false, false},  // "0" does not force
      {"0", nullptr, nullptr, true, true},
      {"1", "1", "0", false, true},  // forcing beats both switches
      {nullptr, "1", nullptr, true, false},
      {nullptr, "0", nullptr, true, false},  // any non-empty value turns it off
      {nullptr, "", nullptr, true, true},    // empty NO_COLOR is unset
      {nullptr, nullptr, "0", true, false},
      {nullptr, nullptr, "1", true, true},
      {nullptr, nullptr, "1", false, false},  // CLICOLOR=1 does not force
  };
  for (const DecideCase& c : cases) {
    EXPECT_EQ(decide_color(c.force, c.no_color, c.clicolor, c.terminal), c.expected)
        << "CLICOLOR_FORCE=" << (c.force ? c.force : "(unset)")
        << " NO_COLOR=" << (c.no_color ? c.no_color : "(unset)")
        << " CLICOLOR=" << (c.clicolor ? c.clicolor : "(unset)") << " terminal=" << c.terminal;
  }
}

TEST(Render, EscapesOnlyWhenColourIsOn) {
  std::string on, off;
  Styled piece = paint("model", Color::BrightGreen).bold();
  render(on, piece, true);
  render(off, piece, false);
  EXPECT_EQ(on, "\x1b[1;92mmodel\x1b[0m");
  EXPECT_EQ(off, "model");
  std::string plain;
  render(plain, paint("x"), true);
  EXPECT_EQ(plain, "x");
}

struct TerminalCase {
  const char* name;
  std::vector<std::string> env;  // added to a copy of the environment
  bool stdout_on_terminal;
  const char* expected;
};

// Starts this test program again on a new pseudo-terminal and returns what
// the child reports about its colour switches.
std::string run_on_terminal(const TerminalCase& c) {
  int report[2];
  if (pipe(report) != 0) return "pipe failed";

  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view v(*e);
    if (v.starts_with("CLICOLOR_FORCE=") || v.starts_with("NO_COLOR=") ||
        v.starts_with("CLICOLOR=") || v.starts_with("VORN_COLOR_REPORT_FD="))
      continue;
    env_text.emplace_back(v);
  }
  for (const std::string& e : c.env) env_text.push_back(e);
  env_text.push_back("VORN_COLOR_REPORT_FD=" + std::to_string(report[1]));
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  char self[] = "/proc/self/exe";
  char* argv[] = {self, nullptr};

  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) {
    close(report[0]);
    close(report[1]);
    return "forkpty failed";
  }
  if (pid == 0) {
    close(report[0]);
    if (!c.stdout_on_terminal) {
      int null_fd = open("/dev/null", O_WRONLY);
      if (null_fd < 0 || dup2(null_fd, STDOUT_FILENO) < 0) _exit(4);
    }
    execve(self, argv, envp.data());
    _exit(127);
  }
  close(report[1]);
  std::string got;
  char buf[256];
  ssize_t n;
  while ((n = read(report[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) got.append(buf, static_cast<std::size_t>(n));
  }
  close(report[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) got += " (child failed)";
  return got;
}

TEST(ColorOnTerminal, FreshProcessDecidesFromItsStreams) {
  const TerminalCase cases[] = {
      {"both on terminal", {}, true, "out=1 err=1"},
      {"stdout redirected", {}, false, "out=0 err=1"},
      {"NO_COLOR", {"NO_COLOR=1"}, true, "out=0 err=0"},
      {"CLICOLOR=0", {"CLICOLOR=0"}, true, "out=0 err=0"},
      {"forced while redirected", {"CLICOLOR_FORCE=1"}, false, "out=1 err=1"},
  };
  for (const TerminalCase& c : cases) {
    EXPECT_EQ(run_on_terminal(c), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace vorn
