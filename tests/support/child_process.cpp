/*
 * Starts child processes with posix_spawn and lets a test program run itself again in a named
 * child mode. Modes are registered during static initialization into one map. `start_child` builds
 * an argv of `/proc/self/exe`, the mode flag and the arguments, and hands over descriptors as 3, 4
 * and so on. `run_child_if_asked`, called from main, finds the mode and runs its body. `Pipe` owns
 * close-on-exec pipe ends.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string_view>

extern char** environ;

namespace vorn::testing {
namespace {

constexpr std::string_view kModeFlag = "--vorn-test-child=";

// A function-local static exists before any registration from another file's static initializer
// uses it. std::less<> lets `find` take a string_view.
std::map<std::string, ChildBody, std::less<>>& child_modes() {
  static std::map<std::string, ChildBody, std::less<>> modes;
  return modes;
}

// Where the descriptors a child gets are parked for the spawn: above any
// number a child is given, so that one hand-over never overwrites the source
// of another.
constexpr int kParkedFrom = 100;

}  // namespace

ChildRegistration::ChildRegistration(const char* name, ChildBody body) {
  // A name registered twice aborts the program at startup.
  if (!child_modes().emplace(name, body).second) {
    std::fprintf(stderr, "two child modes are named '%s'\n", name);
    std::abort();
  }
}

pid_t spawn(const SpawnSpec& spec) {
  std::vector<int> parked;
  // Saves errno across the closes, since callers read it after a -1.
  auto close_parked = [&] {
    const int saved = errno;
    for (const int fd : parked) ::close(fd);
    errno = saved;
  };
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (const auto& [from, to] : spec.descriptors) {
    // Copies each source to the lowest free number ≥ 100, close-on-exec. With pairs (4→3) and
    // (3→4), the copies 100 and 101 are duplicated onto 3 and 4, so neither hand-over overwrites
    // the other's source.
    const int fd = ::fcntl(from, F_DUPFD_CLOEXEC, kParkedFrom);
    if (fd < 0) {
      close_parked();
      posix_spawn_file_actions_destroy(&actions);
      return -1;
    }
    parked.push_back(fd);
    // dup2 clears close-on-exec on the new number.
    posix_spawn_file_actions_adddup2(&actions, fd, to);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with no signal blocked and every signal that can be reset at its default;
  // SIGKILL and SIGSTOP are removed from the set because they cannot be changed.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  for (const std::string& arg : spec.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, spec.program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's parked copies are no longer needed once the child holds its own.
  close_parked();
  // posix_spawn returns its error number instead of setting errno.
  if (rc != 0) {
    errno = rc;
    return -1;
  }
  return pid;
}

std::string child_mode_argument(std::string_view mode) {
  return std::string(kModeFlag) + std::string(mode);
}

pid_t start_child(const ChildSpec& spec) {
  SpawnSpec run;
  run.program = "/proc/self/exe";
  run.argv = {run.program, child_mode_argument(spec.mode)};
  run.argv.insert(run.argv.end(), spec.args.begin(), spec.args.end());
  // Handed-over descriptors start after standard input, output and error.
  int number = 3;
  for (const int fd : spec.descriptors) run.descriptors.emplace_back(fd, number++);
  if (spec.stderr_fd >= 0) run.descriptors.emplace_back(spec.stderr_fd, STDERR_FILENO);
  return spawn(run);
}

int wait_for(pid_t pid) {
  int status = 0;
  // Retries after a signal interrupts the wait.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

bool run_child_if_asked(int argc, char** argv, int& status) {
  if (argc < 2 || !std::string_view(argv[1]).starts_with(kModeFlag)) return false;
  // A child outlives no test: when the test process goes, so does it.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  const std::string_view mode = std::string_view(argv[1]).substr(kModeFlag.size());
  const auto found = child_modes().find(mode);
  if (found == child_modes().end()) {
    std::fprintf(stderr, "no child mode '%.*s' in this test program\n",
                 static_cast<int>(mode.size()), mode.data());
    // Returns true even for an unknown mode, so main runs no tests.
    status = 2;
    return true;
  }
  status = found->second(std::vector<std::string>(argv + 2, argv + argc));
  return true;
}

Pipe::Pipe() {
  // If the pipe cannot be made, both ends stay at -1 and `open()` reports false.
  if (::pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
}

Pipe::~Pipe() {
  close_end(0);
  close_end(1);
}

void Pipe::close_end(int i) {
  if (fds_[i] >= 0) ::close(fds_[i]);
  // Setting -1 makes a repeated close, including the destructor's, do nothing.
  fds_[i] = -1;
}

}  // namespace vorn::testing
