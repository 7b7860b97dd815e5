#include "manifest/manifest_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>

#include "base/file.hpp"
#include "base/out_of_memory.hpp"
#include "base/output.hpp"
#include "base/process.hpp"
#include "base/signal_cleanup.hpp"
#include "manifest/manifest_samples.hpp"
#include "support/child_process.hpp"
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

// Two pipes between a test and a child it starts: the child tells the test
// that it is ready, then waits until the test lets it go on. The child has
// its ends as descriptors 3 and 4.
class ChildPipes {
 public:
  bool open() const { return ready_.open() && go_.open(); }
  std::vector<int> child_ends() const { return {ready_.write_end(), go_.read_end()}; }
  // Once the child has started, the test lets go of the child's ends: a test
  // that held the write end of `ready` would never see it close.
  void started() {
    ready_.close_write_end();
    go_.close_read_end();
  }
  // False when the child ended without being ready.
  bool wait_until_ready() {
    char c;
    return ::read(ready_.read_end(), &c, 1) == 1;
  }
  void let_go() { go_.close_write_end(); }

  // In the child.
  static void tell_ready() {
    const char c = 1;
    (void)!::write(3, &c, 1);
  }
  // Returns when the test lets go or goes away.
  static void wait_for_go() {
    char c;
    (void)!::read(4, &c, 1);
  }

 private:
  testing::Pipe ready_;
  testing::Pipe go_;
};

// A child that saves the sample manifest, named args[1], into the project
// args[0] through a temporary file and, once some of it is written, tells
// the test and waits for a signal or to be let go. It exits with 0 when its
// save succeeded.
int save_that_waits(const std::vector<std::string>& args) {
  install_signal_cleanup();
  TarqManifest m = testing::sample_manifest();
  m.project_name = args.at(1);
  bool told = false;
  auto saved =
      save_manifest_with(args.at(0), m, false, [&](int fd, const void* data, std::size_t size) {
        const ssize_t n = ::write(fd, data, std::min<std::size_t>(size, 100));
        if (!told) {
          told = true;
          ChildPipes::tell_ready();
          ChildPipes::wait_for_go();
        }
        return n;
      });
  return saved ? 0 : 1;
}
VORN_TEST_CHILD(kSaveThatWaits, "save-that-waits", save_that_waits);

// Starts save_that_waits on the sample manifest named `name`.
pid_t start_save_that_waits(const fs::path& project, const std::string& name, ChildPipes& pipes) {
  const pid_t child =
      testing::start_child({"save-that-waits", {project.native(), name}, pipes.child_ends()});
  pipes.started();
  return child;
}

TEST_F(ManifestFile, InterruptedSaveLeavesNoTemporaryFile) {
  const TarqManifest m = testing::sample_manifest();
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    fs::remove_all(root_ / "target");
    ChildPipes pipes;
    ASSERT_TRUE(pipes.open());
    const pid_t child = start_save_that_waits(root_, m.project_name, pipes);
    ASSERT_GT(child, 0);
    const bool mid_save = pipes.wait_until_ready();
    const std::vector<std::string> during = target_entries();
    ::kill(child, sig);
    pipes.let_go();  // a child the signal missed ends its save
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

// A child that runs out of memory in the middle of a save into the project
// args[0], its report on the null device.
int save_out_of_memory(const std::vector<std::string>& args) {
  const int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, STDERR_FILENO);
  install_signal_cleanup();
  (void)save_manifest_with(args.at(0), testing::sample_manifest(), false,
                           [](int fd, const void* data, std::size_t size) {
                             (void)!::write(fd, data, std::min<std::size_t>(size, 100));
                             exit_out_of_memory();
                             return ssize_t{0};
                           });
  return 0;
}
VORN_TEST_CHILD(kSaveOutOfMemory, "save-out-of-memory", save_out_of_memory);

TEST_F(ManifestFile, MemoryRunningOutMidSaveLeavesTheOldManifestAlone) {
  write_raw("the old manifest");
  const pid_t child = testing::start_child({"save-out-of-memory", {root_.native()}, {}});
  ASSERT_GT(child, 0);
  const int status = testing::wait_for(child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(target_entries(), std::vector<std::string>{"vorn_manifest.json"});
  std::ifstream in(manifest_path(), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the old manifest");
}

// A child that holds the files args locked as a save holds its temporary
// file, until it is let go.
int hold_locked(const std::vector<std::string>& files) {
  for (const std::string& file : files) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) return 1;
  }
  ChildPipes::tell_ready();
  ChildPipes::wait_for_go();
  return 0;
}
VORN_TEST_CHILD(kHoldLocked, "hold-locked", hold_locked);

// A child that ends at once, for the id of a process that is gone.
VORN_TEST_CHILD(kExitAtOnce, "exit-at-once", [](const std::vector<std::string>&) { return 0; });

TEST_F(ManifestFile, SaveRemovesTheTemporaryFilesNoSaveHolds) {
  const pid_t ended = testing::start_child({"exit-at-once", {}, {}});
  ASSERT_GT(ended, 0);
  ASSERT_NE(testing::wait_for(ended), -1);
  const std::string dead = std::to_string(ended);
  const std::string self = std::to_string(::getpid());
  const fs::path target = root_ / "target";
  // Held by a save in progress in another process: whatever the name says
  // of a process, the lock is what counts.
  const std::vector<std::string> held = {
      ".vorn_manifest.json.0123456789abcdef.tmp",
      ".vorn_manifest.json." + dead + ".00000000000000ab.tmp",
  };
  const std::vector<std::string> not_ours = {
      ".vorn_manifest.json." + dead + ".tmp",
      ".vorn_manifest.json." + dead + ".00000000000000AB.tmp",
      ".vorn_manifest.json.x" + dead + ".00000000000000ab.tmp",
      ".vorn_manifest.json.0123456789abcde.tmp",
      ".other.json." + dead + ".00000000000000ab.tmp",
      ".other.json.0123456789abcdef.tmp",
      "notes.txt",
  };
  // Left by saves that ended without finishing: today's form, and the
  // older one with a process id, also the id of a live process (ours, or 1,
  // which lives in every PID namespace: a save that was the first process
  // of a container).
  const std::vector<std::string> left = {
      ".vorn_manifest.json.fedcba9876543210.tmp",
      ".vorn_manifest.json." + dead + ".0123456789abcdef.tmp",
      ".vorn_manifest.json." + self + ".fedcba9876543210.tmp",
      ".vorn_manifest.json.1.00000000000000ab.tmp",
  };
  fs::create_directories(target);
  for (const auto& name : not_ours) std::ofstream(target / name) << "x";
  for (const auto& name : left) std::ofstream(target / name) << "x";
  // One created and never written to, and a folder under a temporary name.
  std::ofstream(target / ".vorn_manifest.json.00000000000000cd.tmp");
  const std::string folder = ".vorn_manifest.json.00000000000000ef.tmp";
  fs::create_directory(target / folder);

  std::vector<std::string> held_paths;
  for (const auto& name : held) held_paths.push_back(target / name);
  ChildPipes pipes;
  ASSERT_TRUE(pipes.open());
  const pid_t holder = testing::start_child({"hold-locked", held_paths, pipes.child_ends()});
  pipes.started();
  ASSERT_GT(holder, 0);
  const bool holding = pipes.wait_until_ready();
  const bool saved = holding && save_manifest(root_, testing::sample_manifest(), false);
  std::vector<std::string> entries = target_entries();
  pipes.let_go();
  ASSERT_NE(testing::wait_for(holder), -1);
  ASSERT_TRUE(holding);
  ASSERT_TRUE(saved);

  std::vector<std::string> expected = held;
  expected.insert(expected.end(), not_ours.begin(), not_ours.end());
  expected.push_back(folder);
  expected.push_back("vorn_manifest.json");
  std::sort(expected.begin(), expected.end());
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, expected);

  // Once their holder is gone, the held ones go too.
  ASSERT_TRUE(save_manifest(root_, testing::sample_manifest(), false));
  for (const auto& name : held) EXPECT_FALSE(fs::exists(target / name)) << name;
}

// The program from PATH, or empty.
std::string program_on_path(const char* name) {
  auto found = find_program(name);
  return found ? found->native() : std::string();
}

// A save paused in the middle of writing in another process keeps its
// temporary file through `cleanup` (a save of the same project) and
// finishes; one killed there leaves it behind for the next save to remove.
void check_save_in_progress_is_kept(const fs::path& root, const std::function<void()>& cleanup) {
  auto entries = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root / "target")) {
      names.push_back(e.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  TarqManifest m = testing::sample_manifest();
  m.project_name = "paused";
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed" : "paused");
    ChildPipes pipes;
    ASSERT_TRUE(pipes.open());
    const pid_t child = start_save_that_waits(root, m.project_name, pipes);
    ASSERT_GT(child, 0);
    const bool mid_save = pipes.wait_until_ready();
    const std::vector<std::string> during = entries();
    int status = 0;
    if (killed) {
      ::kill(child, SIGKILL);
      ASSERT_EQ(::waitpid(child, &status, 0), child);
    }
    cleanup();
    const std::vector<std::string> after = entries();
    pipes.let_go();
    if (!killed) {
      ASSERT_EQ(::waitpid(child, &status, 0), child);
    }
    ASSERT_TRUE(mid_save);
    ASSERT_EQ(during.size(), 2u);
    if (killed) {
      EXPECT_EQ(after, std::vector<std::string>{"vorn_manifest.json"});
      continue;
    }
    EXPECT_EQ(after, during);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the paused save failed";
    EXPECT_EQ(entries(), std::vector<std::string>{"vorn_manifest.json"});
    auto loaded = load_manifest(root);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->project_name, "paused");
  }
}

TEST_F(ManifestFile, SaveKeepsTheFileOfASaveInProgress) {
  ASSERT_TRUE(save_manifest(root_, testing::sample_manifest(), false));
  check_save_in_progress_is_kept(
      root_, [&] { EXPECT_TRUE(save_manifest(root_, testing::sample_manifest(), false)); });
}

// The case of a container and its host building one project folder: process
// ids of one PID namespace mean nothing in the other.
TEST_F(ManifestFile, BuildInAnotherPidNamespaceKeepsTheFileOfASaveInProgress) {
  const std::string unshare = program_on_path("unshare");
  if (unshare.empty()) GTEST_SKIP() << "no unshare program on PATH";
  const std::vector<std::string> in_namespace = {"unshare", "--pid", "--fork", "--mount-proc"};
  std::vector<std::string> probe = in_namespace;
  probe.push_back("true");
  auto probed = run_process({unshare, probe, std::nullopt});
  if (!probed || !probed->success()) {
    GTEST_SKIP() << "unshare --pid --fork --mount-proc is not allowed here: "
                 << (probed ? probed->stderr_bytes : probed.error().message());
  }
  std::ofstream(root_ / "tarq_project.yml") << "name: other\n";
  ASSERT_TRUE(save_manifest(root_, testing::sample_manifest(), false));
  check_save_in_progress_is_kept(root_, [&] {
    std::vector<std::string> args = in_namespace;
    args.insert(args.end(), {VORN_BINARY, "-p", root_.native(), "build"});
    auto build = run_process({unshare, args, std::nullopt});
    ASSERT_TRUE(build);
    EXPECT_TRUE(build->success()) << build->stderr_bytes;
  });
}

// A manifest that reaches the file size limit is a failed write, reported as
// any other: the old manifest stays as it was and no temporary file is left.
TEST_F(ManifestFile, BuildBeyondTheFileSizeLimitKeepsTheOldManifest) {
  const std::string prlimit = program_on_path("prlimit");
  if (prlimit.empty()) GTEST_SKIP() << "no prlimit program on PATH";
  std::ofstream(root_ / "tarq_project.yml") << "name: big\n";
  fs::create_directories(root_ / "models");
  std::ofstream sql(root_ / "models" / "big.sql");
  for (int i = 0; i < 90000; ++i) sql << "select 1 as c\n";
  sql.close();
  auto first = run_process({VORN_BINARY, {"vorn", "-p", root_.native(), "build"}, std::nullopt});
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->success()) << first->stderr_bytes;
  const std::string old_text = read_file(manifest_path()).value();
  ASSERT_GT(old_text.size(), 1000000u);

  auto limited =
      run_process({prlimit,
                   {"prlimit", "--fsize=1000000", VORN_BINARY, "-p", root_.native(), "build"},
                   std::nullopt});
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->exit_code, std::optional<int>(1));
  EXPECT_EQ(limited->term_signal, std::nullopt);
  EXPECT_EQ(limited->stderr_bytes, "Error: " + os_error_text(EFBIG) + "\n");
  EXPECT_EQ(target_entries(), std::vector<std::string>{"vorn_manifest.json"});
  EXPECT_EQ(read_file(manifest_path()).value(), old_text);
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
