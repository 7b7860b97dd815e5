/*
 * Runs out-of-memory cases in child processes and checks what they leave behind: exit status 1,
 * exactly one "Error: out of memory" line on standard error, and removal of the file registered
 * with RemoveOnSignal while an unregistered file stays. run_in_child starts a mode registered with
 * VORN_TEST_CHILD, reads the child's standard error through a pipe until end of file, then waits
 * for its status.
 */
#include "base/out_of_memory.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "base/signal_cleanup.hpp"
#include "support/child_process.hpp"

namespace vorn {
namespace {

namespace fs = std::filesystem;

struct ChildEnd {
  int status = 0;
  std::string err;
};

// Runs the child mode `mode` with `args` and reads back its standard error.
ChildEnd run_in_child(const char* mode, std::vector<std::string> args = {}) {
  // If the pipe or the child cannot be started, status stays 0. WIFEXITED(0) holds but WEXITSTATUS
  // is 0, not 1, so the tests fail rather than hang.
  ChildEnd end;
  testing::Pipe err;
  if (!err.open()) return end;
  const pid_t child = testing::start_child({mode, std::move(args), {}, err.write_end()});
  // The parent must close its own write end, or read would never see end of file and the loop
  // below would block after the child exits.
  err.close_write_end();
  if (child < 0) return end;
  char buf[256];
  ssize_t n;
  while ((n = ::read(err.read_end(), buf, sizeof buf)) > 0)
    end.err.append(buf, static_cast<std::size_t>(n));
  end.status = testing::wait_for(child);
  return end;
}

// Eight threads and the main one run out of memory together, with the file
// args[0] registered for removal.
int threads_run_out(const std::vector<std::string>& args) {
  install_signal_cleanup();
  RemoveOnSignal on_signal(args.at(0));
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // The threads spin on go so that they and the main thread call exit_out_of_memory at nearly
    // the same moment, yet the test expects only one report.
    threads.emplace_back([&] {
      while (!go.load()) {
      }
      exit_out_of_memory();
    });
  }
  go.store(true);
  exit_out_of_memory();
}
VORN_TEST_CHILD(kThreadsRunOut, "threads-run-out", threads_run_out);

// An operator new that cannot be served.
int operator_new_fails(const std::vector<std::string>&) {
  install_out_of_memory_exit();
  // Read through a volatile so that the size of the request is not known at compile time. Half the
  // address space cannot be served, so operator new fails.
  volatile std::size_t huge = std::numeric_limits<std::size_t>::max() / 2;
  void* p = ::operator new(huge);
  ::operator delete(p);
  // Reached only if the failed new did not end the process, which gives exit status 0 and fails
  // the test.
  return 0;
}
VORN_TEST_CHILD(kOperatorNewFails, "operator-new-fails", operator_new_fails);

TEST(OutOfMemory, ThreadsRunningOutTogetherGiveOneReportAndRemoveTheRegisteredFiles) {
  std::string tmpl = (fs::temp_directory_path() / "vorn-oom-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const fs::path dir = tmpl;
  const fs::path registered = dir / "half-written.tmp";
  const fs::path other = dir / "kept";
  std::ofstream(registered) << "partial";
  std::ofstream(other) << "kept";

  const ChildEnd end = run_in_child("threads-run-out", {registered.native()});
  ASSERT_TRUE(WIFEXITED(end.status)) << end.status;
  EXPECT_EQ(WEXITSTATUS(end.status), 1);
  EXPECT_EQ(end.err, "Error: out of memory\n");
  EXPECT_FALSE(fs::exists(registered));
  EXPECT_TRUE(fs::exists(other));
  fs::remove_all(dir);
}

TEST(OutOfMemory, FailedOperatorNewEndsTheProcessWithTheReport) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizer's operator new reports a failure itself";
#endif
  const ChildEnd end = run_in_child("operator-new-fails");
  ASSERT_TRUE(WIFEXITED(end.status)) << end.status;
  EXPECT_EQ(WEXITSTATUS(end.status), 1);
  EXPECT_EQ(end.err, "Error: out of memory\n");
}

}  // namespace
}  // namespace vorn
