#pragma once

// Child processes for tests, always started fresh with exec (posix_spawn).
//
// A test process has threads by the time most tests run (the worker pool,
// the HTTP library, the sanitizers' own): a child forked from it gets a copy
// of every lock those threads held at that moment, held forever, and the
// first allocation in the child can wait on one. So a test that needs a save,
// a server or an allocation failure in another process starts a program
// instead: this test program again in a child mode, `vorn`, or a helper
// program. A child mode is a function registered with VORN_TEST_CHILD; the
// test program's main (support/test_main) runs it, instead of the tests,
// when the program is started by `start_child`.

#include <sys/types.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::testing {

// The body of a child mode: its arguments, without the mode's name; the
// descriptors the test handed over are 3, 4, ... in the order given. Its
// result is the process's exit status.
using ChildBody = int (*)(const std::vector<std::string>& args);

struct ChildRegistration {
  ChildRegistration(const char* name, ChildBody body);
};

// Registers `body` as the child mode `name`, at namespace scope.
#define VORN_TEST_CHILD(variable, name, body)         \
  const ::vorn::testing::ChildRegistration variable { \
    name, body                                        \
  }

struct SpawnSpec {
  std::string program;
  std::vector<std::string> argv;  // argv[0] included
  // Descriptors of the test, each given the number `second` in the child.
  // The rest of the test's descriptors stay behind, but for those opened
  // without close-on-exec (0, 1 and 2 among them).
  std::vector<std::pair<int, int>> descriptors;
};

// Starts `spec.program` with every signal at its default and none blocked.
// Returns the child's process id, or -1 (errno set) when it did not start.
pid_t spawn(const SpawnSpec& spec);

struct ChildSpec {
  std::string mode;               // a name given to VORN_TEST_CHILD
  std::vector<std::string> args;  // what the body gets
  std::vector<int> descriptors;   // the child's 3, 4, ...
  int stderr_fd = -1;             // the child's standard error; -1 keeps the test's
};

// The first argument of this test program started in the child mode `mode`,
// for a test that starts it by other means (on a terminal).
std::string child_mode_argument(std::string_view mode);

// Starts this test program again in the child mode `spec.mode`.
pid_t start_child(const ChildSpec& spec);

// Waits for `pid` to end; its wait status, or -1 when there is no such child.
int wait_for(pid_t pid);

// For main: when the program was started by `start_child`, runs the child
// mode and returns true with its exit status in `status`.
bool run_child_if_asked(int argc, char** argv, int& status);

// A pipe whose ends close on exec: the end a child gets is handed over to it
// by number (ChildSpec::descriptors) and closed here once it has started.
class Pipe {
 public:
  Pipe();
  ~Pipe();
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  bool open() const { return fds_[0] >= 0; }
  int read_end() const { return fds_[0]; }
  int write_end() const { return fds_[1]; }
  void close_read_end() { close_end(0); }
  void close_write_end() { close_end(1); }
  // The write end, now the caller's to close.
  int release_write_end() {
    const int fd = fds_[1];
    fds_[1] = -1;
    return fd;
  }

 private:
  void close_end(int i);
  int fds_[2] = {-1, -1};
};

}  // namespace vorn::testing
