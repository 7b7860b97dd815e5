#include "base/out_of_memory.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "base/signal_cleanup.hpp"

namespace vorn {
namespace {

namespace fs = std::filesystem;

struct ChildEnd {
  int status = 0;
  std::string err;
};

// Runs `body` in a child process and reads back its standard error.
ChildEnd run_in_child(const std::function<void()>& body) {
  ChildEnd end;
  int fds[2];
  if (::pipe(fds) != 0) return end;
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(fds[1], STDERR_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    body();
    ::_exit(0);
  }
  ::close(fds[1]);
  char buf[256];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
    end.err.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  ::waitpid(child, &end.status, 0);
  return end;
}

TEST(OutOfMemory, ThreadsRunningOutTogetherGiveOneReportAndRemoveTheRegisteredFiles) {
  std::string tmpl = (fs::temp_directory_path() / "vorn-oom-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const fs::path dir = tmpl;
  const fs::path registered = dir / "half-written.tmp";
  const fs::path other = dir / "kept";
  std::ofstream(registered) << "partial";
  std::ofstream(other) << "kept";

  const ChildEnd end = run_in_child([&] {
    install_signal_cleanup();
    RemoveOnSignal on_signal(registered);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&] {
        while (!go.load()) {
        }
        exit_out_of_memory();
      });
    }
    go.store(true);
    exit_out_of_memory();
  });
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
  const ChildEnd end = run_in_child([] {
    install_out_of_memory_exit();
    volatile std::size_t huge = std::numeric_limits<std::size_t>::max() / 2;
    void* p = ::operator new(huge);
    ::operator delete(p);
  });
  ASSERT_TRUE(WIFEXITED(end.status)) << end.status;
  EXPECT_EQ(WEXITSTATUS(end.status), 1);
  EXPECT_EQ(end.err, "Error: out of memory\n");
}

}  // namespace
}  // namespace vorn
