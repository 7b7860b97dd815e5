#include "manifest/manifest_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>

#include "base/out_of_memory.hpp"
#include "base/output.hpp"
#include "base/signal_cleanup.hpp"
#include "manifest/manifest_samples.hpp"
#include "support/manifest_text.hpp"

namespace vorn {
namespace {

namespace fs = std::filesystem;

class ManifestFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vorn_manifest_test_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path manifest_path() const { return root_ / "target" / "vorn_manifest.json"; }
  std::vector<std::string> target_entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root_ / "target")) {
      names.push_back(e.path().filename());
    }
    return names;
  }
  void write_raw(const std::string& text) {
    fs::create_directories(root_ / "target");
    std::ofstream(manifest_path(), std::ios::binary) << text;
  }

  fs::path root_;
};

TEST_F(ManifestFile, SaveCreatesFoldersAndLoadsBack) {
  const fs::path project = root_ / "a" / "b";
  const TarqManifest m = testing::sample_manifest();
  out().capture(true);
  ASSERT_TRUE(save_manifest(project, m, true));
  EXPECT_EQ(out().take_captured(), "Manifest saved to target/vorn_manifest.json\n");
  ASSERT_TRUE(save_manifest(project, m, false));
  EXPECT_EQ(out().take_captured(), "");
  out().capture(false);
  auto back = load_manifest(project);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(manifest_to_json(*back), manifest_to_json(m));
  struct stat st {};
  ASSERT_EQ(::stat((project / "target").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(ManifestFile, TargetThatIsAFileFailsAndWritesNothing) {
  std::ofstream(root_ / "target") << "x";
  auto s = save_manifest(root_, testing::sample_manifest(), false);
  ASSERT_FALSE(s);
  // The system's message alone: nothing is added to it on the way up.
  EXPECT_EQ(s.error().message(), os_error_text(EEXIST));
  EXPECT_TRUE(s.error().causes().empty());
  std::ifstream in(root_ / "target");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "x");
}

TEST_F(ManifestFile, FailedWriteKeepsTheOldManifest) {
  const TarqManifest old_manifest = testing::sample_manifest();
  ASSERT_TRUE(save_manifest(root_, old_manifest, false));
  TarqManifest next = old_manifest;
  next.project_name = "changed";

  const struct {
    const char* name;
    ssize_t result;  // what the second write call returns
    int error;
    std::string message;
  } cases[] = {
      {"disk full", -1, ENOSPC, os_error_text(ENOSPC)},
      {"no progress", 0, 0, "failed to write whole buffer"},
  };
  for (const auto& c : cases) {
    int calls = 0;
    auto write_call = [&](int fd, const void* data, std::size_t size) -> ssize_t {
      if (++calls == 1) return ::write(fd, data, size / 2);  // a partial write first
      errno = c.error;
      return c.result;
    };
    auto s = save_manifest_with(root_, next, true, write_call);
    ASSERT_FALSE(s) << c.name;
    EXPECT_EQ(s.error().message(), c.message) << c.name;
    EXPECT_TRUE(s.error().causes().empty()) << c.name;
    EXPECT_EQ(target_entries(), std::vector<std::string>{"vorn_manifest.json"}) << c.name;
    auto loaded = load_manifest(root_);
    ASSERT_TRUE(loaded) << c.name;
    EXPECT_EQ(loaded->project_name, old_manifest.project_name) << c.name;
  }
}

TEST_F(ManifestFile, FailureAfterSeveralPiecesOfALargeManifest) {
  const TarqManifest old_manifest = testing::sample_manifest();
  ASSERT_TRUE(save_manifest(root_, old_manifest, false));
  const TarqManifest big = testing::RandomManifest(7).make(4000, 2);
  ASSERT_GT(manifest_to_json(big).size(), std::size_t{3} << 20);
  int calls = 0;
  auto write_call = [&](int fd, const void* data, std::size_t size) -> ssize_t {
    if (++calls == 3) {
      errno = EIO;
      return -1;
    }
    return ::write(fd, data, size);
  };
  auto s = save_manifest_with(root_, big, false, write_call);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), os_error_text(EIO));
  EXPECT_EQ(calls, 3);  // nothing more is written after the failure
  EXPECT_EQ(target_entries(), std::vector<std::string>{"vorn_manifest.json"});
  auto loaded = load_manifest(root_);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(manifest_to_json(*loaded), manifest_to_json(old_manifest));

  // The same manifest saved whole reads back equal.
  ASSERT_TRUE(save_manifest(root_, big, false));
  auto back = load_manifest(root_);
  ASSERT_TRUE(back);
  EXPECT_TRUE(*back == big);
}

TEST_F(ManifestFile, FailureAnywhereInAParallelSave) {
  // Large enough for its maps to be written in runs, each run one write.
  const TarqManifest old_manifest = testing::sample_manifest();
  const TarqManifest big = testing::RandomManifest(5).make(6000, 3);
  int total = 0;
  ASSERT_TRUE(
      save_manifest_with(root_, big, false, [&](int fd, const void* data, std::size_t size) {
        ++total;
        return ::write(fd, data, size);
      }));
  ASSERT_GT(total, 10);
  EXPECT_EQ(target_entries(), std::vector<std::string>{"vorn_manifest.json"});

  // The first write, one in the middle of the runs, and the last one (the
  // writer's own buffer, after every run).
  for (const int failing : {1, total / 2, total}) {
    ASSERT_TRUE(save_manifest(root_, old_manifest, false));
    int calls = 0;
    auto write_call = [&](int fd, const void* data, std::size_t size) -> ssize_t {
      if (++calls == failing) {
        errno = ENOSPC;
        return -1;
      }
      return ::write(fd, data, size);
    };
    auto s = save_manifest_with(root_, big, true, write_call);
    ASSERT_FALSE(s) << failing;
    EXPECT_EQ(s.error().message(), os_error_text(ENOSPC)) << failing;
    EXPECT_EQ(calls, failing);  // nothing is written after the failure
    EXPECT_EQ(target_entries(), std::vector<std::string>{"vorn_manifest.json"}) << failing;
    auto loaded = load_manifest(root_);
    ASSERT_TRUE(loaded) << failing;
    EXPECT_EQ(manifest_to_json(*loaded), manifest_to_json(old_manifest)) << failing;
  }
}

TEST_F(ManifestFile, ReplacesTheOldFileButNotAFolder) {
  ASSERT_TRUE(save_manifest(root_, testing::sample_manifest(), false));
  TarqManifest next = testing::sample_manifest();
  next.project_name = "next";
  ASSERT_TRUE(save_manifest(root_, next, false));
  EXPECT_EQ(target_entries(), std::vector<std::string>{"vorn_manifest.json"});
  auto loaded = load_manifest(root_);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->project_name, "next");

  // A folder in the manifest's place stays, with what it holds.
  fs::remove(manifest_path());
  fs::create_directories(manifest_path() / "inside");
  auto s = save_manifest(root_, next, false);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), os_error_text(EISDIR));
  EXPECT_EQ(target_entries(), std::vector<std::string>{"vorn_manifest.json"});
  EXPECT_TRUE(fs::is_directory(manifest_path() / "inside"));
}

TEST_F(ManifestFile, ShortWritesAndInterruptionsAreRetried) {
  int calls = 0;
  auto write_call = [&](int fd, const void* data, std::size_t size) -> ssize_t {
    if (++calls % 3 == 0) {
      errno = EINTR;
      return -1;
    }
    return ::write(fd, data, std::min<std::size_t>(size, 777));
  };
  const TarqManifest m = testing::sample_manifest();
  ASSERT_TRUE(save_manifest_with(root_, m, false, write_call));
  EXPECT_GT(calls, 3);
  auto back = load_manifest(root_);
  ASSERT_TRUE(back);
  EXPECT_EQ(manifest_to_json(*back), manifest_to_json(m));
  EXPECT_EQ(target_entries(), std::vector<std::string>{"vorn_manifest.json"});
}

// A process that saves into a temporary file and, once some of it is
// written, tells the parent through `ready` and waits for a signal.
pid_t start_save_that_waits(const fs::path& project, const TarqManifest& m, int ready, int wait) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  // Whatever the test runner set up, the signals start from their defaults.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::signal(sig, SIG_DFL);
  install_signal_cleanup();
  bool told = false;
  (void)save_manifest_with(project, m, false, [&](int fd, const void* data, std::size_t size) {
    const ssize_t n = ::write(fd, data, std::min<std::size_t>(size, 100));
    if (!told) {
      told = true;
      const char c = 1;
      (void)!::write(ready, &c, 1);
      char x;
      (void)!::read(wait, &x, 1);  // returns only when the parent gives up
    }
    return n;
  });
  ::_exit(0);
}

TEST_F(ManifestFile, InterruptedSaveLeavesNoTemporaryFile) {
  const TarqManifest m = testing::sample_manifest();
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    fs::remove_all(root_ / "target");
    int ready[2], wait[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(wait), 0);
    const pid_t child = start_save_that_waits(root_, m, ready[1], wait[0]);
    ASSERT_GT(child, 0);
    ::close(ready[1]);
    ::close(wait[0]);
    char c;
    const bool mid_save = ::read(ready[0], &c, 1) == 1;
    const std::vector<std::string> during = target_entries();
    ::kill(child, sig);
    ::close(wait[1]);  // a child the signal missed ends its save
    ::close(ready[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(mid_save);
    ASSERT_EQ(during.size(), 1u);
    EXPECT_TRUE(during[0].starts_with(".vorn_manifest.json.") && during[0].ends_with(".tmp"))
        << during[0];
    // Ended as the signal ends a process, and nothing left behind.
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_EQ(target_entries(), std::vector<std::string>{});
  }
}

TEST_F(ManifestFile, MemoryRunningOutMidSaveLeavesTheOldManifestAlone) {
  write_raw("the old manifest");
  const TarqManifest m = testing::sample_manifest();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDERR_FILENO);
    install_signal_cleanup();
    (void)save_manifest_with(root_, m, false, [](int fd, const void* data, std::size_t size) {
      (void)!::write(fd, data, std::min<std::size_t>(size, 100));
      exit_out_of_memory();
      return ssize_t{0};
    });
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(target_entries(), std::vector<std::string>{"vorn_manifest.json"});
  std::ifstream in(manifest_path(), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the old manifest");
}

TEST_F(ManifestFile, SaveRemovesTemporaryFilesOfEndedProcesses) {
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ASSERT_GT(ended, 0);
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  const std::string dead = std::to_string(ended);
  const std::string alive = std::to_string(::getppid());
  const std::vector<std::string> stay = {
      ".vorn_manifest.json." + alive + ".00000000000000ab.tmp",  // a save in progress
      ".vorn_manifest.json." + dead + ".tmp",                    // not our name
      ".vorn_manifest.json." + dead + ".00000000000000AB.tmp",
      ".vorn_manifest.json.x" + dead + ".00000000000000ab.tmp",
      ".other.json." + dead + ".00000000000000ab.tmp",
      "notes.txt",
  };
  const std::vector<std::string> removed = {
      ".vorn_manifest.json." + dead + ".0123456789abcdef.tmp",
      ".vorn_manifest.json." + dead + ".fedcba9876543210.tmp",
  };
  fs::create_directories(root_ / "target");
  for (const auto& name : stay) std::ofstream(root_ / "target" / name) << "x";
  for (const auto& name : removed) std::ofstream(root_ / "target" / name) << "x";
  ASSERT_TRUE(save_manifest(root_, testing::sample_manifest(), false));
  std::vector<std::string> expected = stay;
  expected.push_back("vorn_manifest.json");
  std::vector<std::string> entries = target_entries();
  std::sort(expected.begin(), expected.end());
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, expected);
}

TEST_F(ManifestFile, LoadFailures) {
  auto missing = load_manifest(root_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), os_error_text(ENOENT));
  EXPECT_TRUE(missing.error().causes().empty());

  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\n\n", "EOF while parsing a value at line 3 column 0"},
      {"{\"version\": \"\xc3\x28\"}", "stream did not contain valid UTF-8"},
      {"{\"version\": \"1\"}", "missing field `generated_at` at line 1 column 16"},
  };
  for (const auto& c : cases) {
    write_raw(c.text);
    auto r = load_manifest(root_);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), c.message);
  }
  // A file the writer wrote, with a line break added, loads.
  write_raw(manifest_to_json(testing::sample_manifest()) + "\n");
  EXPECT_TRUE(load_manifest(root_));
}

}  // namespace
}  // namespace vorn
