#include "base/style.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "support/child_process.hpp"

extern char** environ;

namespace vorn {
namespace {

// The child of the terminal test below: it reports the two colour switches
// as a fresh process sees them, on the descriptor VORN_COLOR_REPORT_FD.
int report_colors(const std::vector<std::string>&) {
  const char* fd = std::getenv("VORN_COLOR_REPORT_FD");
  if (fd == nullptr) return 2;
  std::string report = std::string("out=") + (color_enabled() ? "1" : "0") +
                       " err=" + (stderr_color_enabled() ? "1" : "0");
  ssize_t n = ::write(std::atoi(fd), report.data(), report.size());
  return n == static_cast<ssize_t>(report.size()) ? 0 : 3;
}
VORN_TEST_CHILD(kReportColors, "report-colors", report_colors);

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

TEST(Render, ShowsControlsByWhereTheTextComesFrom) {
  const std::string hostile = "a\x1b[2J\x07\tb\r\nc\x7f\xc2\x9b";
  struct Case {
    const char* name;
    Styled piece;
    std::string shown;
  } cases[] = {
      // A literal is the program's own text.
      {"literal", paint("\n  Tables:\n"), "\n  Tables:\n"},
      {"name", paint(hostile), "a\\u{1b}[2J\\u{7}\\tb\\r\\nc\\u{7f}\\u{9b}"},
      {"dimmed name", dim(hostile), "a\\u{1b}[2J\\u{7}\\tb\\r\\nc\\u{7f}\\u{9b}"},
      {"several lines", paint(hostile).lines(), "a\\u{1b}[2J\\u{7}\tb\r\nc\\u{7f}\\u{9b}"},
      {"lone carriage return", dim("a\rb\n").lines(), "a\\rb\n"},
      {"own text built at run time", paint(std::string("3 models\n")).own(), "3 models\n"},
      // An escaped text stays as it is.
      {"escaped", paint(std::string("a\\u{1b}\\n")), "a\\u{1b}\\n"},
  };
  for (const Case& c : cases) {
    std::string text;
    render(text, c.piece, false);
    EXPECT_EQ(text, c.shown) << c.name;
  }
  // The text is escaped inside the style's own sequences.
  std::string styled;
  render(styled, paint(std::string("m\x1b[31m"), Color::Green), true);
  EXPECT_EQ(styled, "\x1b[32mm\\u{1b}[31m\x1b[0m");
}

struct TerminalRun {
  std::string report;    // what the child wrote to VORN_COLOR_REPORT_FD
  std::string terminal;  // what it wrote to the terminal
  int status = -1;       // exit status, -1 when it did not exit normally
};

// Runs `program` on a new pseudo-terminal, standard output on the null device
// unless `stdout_on_terminal`, the colour variables replaced by `env`.
TerminalRun run_on_terminal(std::string program, std::vector<std::string> args,
                            const std::vector<std::string>& env, bool stdout_on_terminal) {
  TerminalRun run;
  int report[2];
  if (pipe(report) != 0) return run;

  // Everything the child needs is built before the fork.
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view v(*e);
    if (v.starts_with("CLICOLOR_FORCE=") || v.starts_with("NO_COLOR=") ||
        v.starts_with("CLICOLOR=") || v.starts_with("VORN_COLOR_REPORT_FD="))
      continue;
    env_text.emplace_back(v);
  }
  for (const std::string& e : env) env_text.push_back(e);
  env_text.push_back("VORN_COLOR_REPORT_FD=" + std::to_string(report[1]));
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  const int null_fd = stdout_on_terminal ? -1 : open("/dev/null", O_WRONLY | O_CLOEXEC);
  // The child of a process with threads only puts its descriptors in place
  // and execs: it takes no lock another thread could have held at the fork.
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) {
    close(report[0]);
    close(report[1]);
    if (null_fd >= 0) close(null_fd);
    return run;
  }
  if (pid == 0) {
    close(report[0]);
    if (!stdout_on_terminal && (null_fd < 0 || dup2(null_fd, STDOUT_FILENO) < 0)) _exit(4);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(report[1]);
  if (null_fd >= 0) close(null_fd);
  // Both at once, so a child filling the terminal never waits on us.
  pollfd fds[2] = {{report[0], POLLIN, 0}, {master, POLLIN, 0}};
  std::string* sinks[2] = {&run.report, &run.terminal};
  int open_fds = 2;
  while (open_fds > 0) {
    if (poll(fds, 2, 10000) <= 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {  // the terminal ends with EIO
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  close(report[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

struct TerminalCase {
  const char* name;
  std::vector<std::string> env;
  bool stdout_on_terminal;
  const char* expected;
};

TEST(ColorOnTerminal, FreshProcessDecidesFromItsStreams) {
  const TerminalCase cases[] = {
      {"both on terminal", {}, true, "out=1 err=1"},
      {"stdout redirected", {}, false, "out=0 err=1"},
      {"NO_COLOR", {"NO_COLOR=1"}, true, "out=0 err=0"},
      {"CLICOLOR=0", {"CLICOLOR=0"}, true, "out=0 err=0"},
      {"forced while redirected", {"CLICOLOR_FORCE=1"}, false, "out=1 err=1"},
  };
  for (const TerminalCase& c : cases) {
    // This test program again: it reports and ends before any test runs.
    TerminalRun run =
        run_on_terminal("/proc/self/exe", {testing::child_mode_argument("report-colors")}, c.env,
                        c.stdout_on_terminal);
    EXPECT_EQ(run.report, c.expected) << c.name;
    EXPECT_EQ(run.status, 0) << c.name;
  }
}

// The program itself: a usage error on a terminal carries styles even when
// standard output is redirected, and none when NO_COLOR is set.
TEST(ColorOnTerminal, UsageErrorIsStyledForATerminalStandardError) {
  for (bool no_color : {false, true}) {
    std::vector<std::string> env;
    if (no_color) env.push_back("NO_COLOR=1");
    TerminalRun run = run_on_terminal(VORN_BINARY, {"--no-such-option"}, env, false);
    EXPECT_EQ(run.status, 2) << run.terminal;
    EXPECT_NE(run.terminal.find("error:"), std::string::npos) << run.terminal;
    EXPECT_EQ(run.terminal.find("\x1b[") != std::string::npos, !no_color) << run.terminal;
  }
}

}  // namespace
}  // namespace vorn
