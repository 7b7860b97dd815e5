// `vorn build` under a limit of address space (prlimit --as) that lets the
// program start and its threads run, but not read a large model.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/process.hpp"

namespace vorn {
namespace {

namespace fs = std::filesystem;

std::string read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class OutOfMemoryBuild : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the sanitizer's shadow memory does not fit under a limit of address space";
#endif
    auto found = find_program("prlimit");
    if (!found) GTEST_SKIP() << "prlimit is missing (util-linux)";
    prlimit_ = *found;
    std::string tmpl = (fs::temp_directory_path() / "vorn-oom-build-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  fs::path project(const std::string& name, std::size_t model_bytes) {
    const fs::path root = dir_ / name;
    fs::create_directories(root / "models");
    std::ofstream(root / "tarq_project.yml") << "name: " << name << "\nprofile: " << name << "\n";
    std::ofstream(root / "models" / "base.sql") << "select 1 as id\n";
    std::ofstream large(root / "models" / "large.sql");
    const std::string line = "select id, '0123456789abcdef' as pad from {{ ref('base') }}\n";
    for (std::size_t n = 0; n < model_bytes; n += line.size()) large << line;
    return root;
  }

  // `vorn build` of `root` under a limit of `limit_mib` MiB (none when 0).
  ProcessOutput build(const fs::path& root, std::size_t limit_mib) {
    const std::string limit = limit_mib == 0 ? "unlimited" : std::to_string(limit_mib << 20);
    auto run = run_process(ProcessSpec{
        prlimit_, {"prlimit", "--as=" + limit, VORN_BINARY, "-p", root, "build"}, std::nullopt});
    EXPECT_TRUE(run) << run.error().message();
    return run ? *run : ProcessOutput{};
  }

  // The least limit, in MiB, under which the build succeeds.
  std::size_t least_limit(const fs::path& root) {
    std::size_t fails = 1, passes = 1 << 14;
    if (!build(root, passes).success()) return 0;
    while (passes - fails > 1) {
      const std::size_t mid = (fails + passes) / 2;
      (build(root, mid).success() ? passes : fails) = mid;
    }
    return passes;
  }

  fs::path prlimit_;
  fs::path dir_;
};

TEST_F(OutOfMemoryBuild, EndsWithOneErrorLineAndTheOldManifestIntact) {
  // The start, the threads and a small project fit under the least limit;
  // 16 MiB more do not hold the text of a model of 24 MiB, which is read
  // whole, on one of the threads.
  const std::size_t least = least_limit(project("small", 0));
  ASSERT_GT(least, 0u);
  const fs::path root = project("large", std::size_t{24} << 20);
  ASSERT_TRUE(build(root, 0).success());
  const std::string old_manifest = read_whole(root / "target" / "vorn_manifest.json");
  ASSERT_FALSE(old_manifest.empty());

  const ProcessOutput run = build(root, least + 16);
  ASSERT_TRUE(run.exit_code) << "ended by signal " << run.term_signal.value_or(0);
  EXPECT_EQ(*run.exit_code, 1);
  EXPECT_EQ(run.stderr_bytes, "Error: out of memory\n");
  std::vector<std::string> target;
  for (const auto& entry : fs::directory_iterator(root / "target")) {
    target.push_back(entry.path().filename());
  }
  EXPECT_EQ(target, std::vector<std::string>{"vorn_manifest.json"});
  EXPECT_EQ(read_whole(root / "target" / "vorn_manifest.json"), old_manifest);
}

}  // namespace
}  // namespace vorn
