/*
 * Tests walk_tree and walk_tree_parallel from base/walk.hpp on real folders built under a fresh
 * temporary directory for each test. walk_all records every entry the sequential walk reports and
 * tells it to skip folders by name, so tests can check order, depth, kind and path. The hook
 * installed by set_open_dir_function makes chosen folders fail to list. Each test puts the
 * previous hook back before its assertions, so a failed assertion cannot leave the hook in place
 * for later tests. The parallel test takes the sequential walk's output as its expected result.
 */
#include "base/walk.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace vorn {
namespace {

namespace fs = std::filesystem;

// Gives each test its own empty folder and removes it, with everything in it, after the test.
class WalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vorn_walk_XXXXXX";
    // mkdtemp rewrites the trailing XXXXXX inside tmpl, so tmpl holds the created path only after
    // the call succeeds.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override { fs::remove_all(root_); }

  // Missing parent folders are created first, so a deep path such as models/staging/a.sql needs
  // one call; the temporary ofstream writes one byte and closes at the end of the statement.
  void touch(const std::string& rel) {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel) << "x";
  }

  fs::path root_;
};

// Keeps the fields of one entry after the callback returns, with relative copied into an owned
// string.
struct Seen {
  std::string relative;
  EntryKind kind;
  int depth;
  std::string path;
};

// A folder whose name matches is still recorded before Skip is returned, so the skipped folder is
// in the result but nothing below it is. The status check uses EXPECT because gtest's ASSERT
// macros only work in functions returning void.
std::vector<Seen> walk_all(const fs::path& root, const std::vector<std::string>& skip = {}) {
  std::vector<Seen> seen;
  auto status = walk_tree(root, [&](const WalkEntry& e) {
    seen.push_back({std::string(e.relative), e.kind, e.depth, e.path});
    for (const auto& s : skip) {
      if (e.name == s) return WalkAction::Skip;
    }
    return WalkAction::Enter;
  });
  EXPECT_TRUE(status.has_value()) << status.error().message();
  return seen;
}

TEST_F(WalkTest, FoldersComeBeforeTheirContentsAndLinksAreNotFollowed) {
  touch("models/staging/a.sql");
  touch("models/b.sql");
  touch("other/c.sql");
  touch("skipme/hidden.sql");
  fs::create_directory_symlink(root_ / "models", root_ / "linked_models");
  fs::create_symlink(root_ / "models" / "b.sql", root_ / "linked.sql");

  // Nine entries: models, models/staging, models/staging/a.sql, models/b.sql, other, other/c.sql,
  // skipme, linked_models and linked.sql.
  const auto seen = walk_all(root_, {"skipme"});
  std::map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < seen.size(); ++i) index[seen[i].relative] = i;

  // Every entry once; nothing below the skipped folder or through the link.
  EXPECT_EQ(seen.size(), 9u);
  EXPECT_FALSE(index.contains("skipme/hidden.sql"));
  EXPECT_FALSE(index.contains("linked_models/b.sql"));
  EXPECT_EQ(seen[index.at("linked_models")].kind, EntryKind::Symlink);
  EXPECT_EQ(seen[index.at("linked.sql")].kind, EntryKind::Symlink);
  EXPECT_EQ(seen[index.at("skipme")].kind, EntryKind::Directory);
  EXPECT_EQ(seen[index.at("models/staging/a.sql")].kind, EntryKind::File);
  // Here depth equals the number of components in relative: models/staging/a.sql has three.
  EXPECT_EQ(seen[index.at("models/staging/a.sql")].depth, 3);
  EXPECT_EQ(seen[index.at("models/staging/a.sql")].path, (root_ / "models/staging/a.sql").native());

  // Depth first: a folder, then its whole subtree, before its next sibling.
  EXPECT_LT(index.at("models"), index.at("models/staging"));
  EXPECT_LT(index.at("models/staging"), index.at("models/staging/a.sql"));
  for (const auto& s : seen) {
    if (s.relative.starts_with("models/")) {
      EXPECT_GT(index.at(s.relative), index.at("models"));
      // The test does not fix whether models or other comes first, so the subtree-before-sibling
      // check runs only when other comes after models.
      if (index.at("other") > index.at("models")) {
        EXPECT_LT(index.at(s.relative), index.at("other"));
      }
    }
  }
}

TEST_F(WalkTest, RootLinkIsFollowedAndDotRootKeepsItsPrefix) {
  touch("proj/models/x.sql");
  fs::create_directory_symlink(root_ / "proj", root_ / "link");
  // Two entries, models and models/x.sql, are reached through the root link, and their paths keep
  // the link's name rather than the target's.
  const auto seen = walk_all(root_ / "link");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].path, (root_ / "link" / "models" / "x.sql").native());

  const fs::path cwd = fs::current_path();
  // The working directory belongs to the whole process, so it is put back right after the walk and
  // before any ASSERT can end the test.
  fs::current_path(root_ / "proj");
  const auto dot = walk_all(".");
  fs::current_path(cwd);
  ASSERT_EQ(dot.size(), 2u);
  EXPECT_EQ(dot[1].path, "./models/x.sql");
  EXPECT_EQ(dot[1].relative, "models/x.sql");
}

// Used as the open-directory function: any path ending in /bad fails with EACCES, and every other
// path is opened with opendir, so exactly one folder of the tree cannot be listed.
DIR* failing_open(const char* path) {
  if (std::string_view(path).ends_with("/bad")) {
    errno = EACCES;
    return nullptr;
  }
  return ::opendir(path);
}

TEST_F(WalkTest, AFolderThatCannotBeListedEndsTheWalkWithItsPath) {
  touch("good/a.sql");
  touch("bad/b.sql");
  // The setter returns the function it replaces, which is put back right after the walk so later
  // tests list folders normally.
  const auto previous = set_open_dir_function(&failing_open);
  auto status = walk_tree(root_, [](const WalkEntry&) { return WalkAction::Enter; });
  set_open_dir_function(previous);
  ASSERT_FALSE(status.has_value());
  // The message names the failing folder as a path built from the root walk_tree was given,
  // followed by the system's error text and its number.
  EXPECT_EQ(status.error().message(), "IO error for operation on " + (root_ / "bad").native() +
                                          ": Permission denied (os error 13)");

  // A root that does not exist fails the same way, naming the root itself.
  auto missing = walk_tree(root_ / "nope", [](const WalkEntry&) { return WalkAction::Enter; });
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "IO error for operation on " + (root_ / "nope").native() +
                                           ": No such file or directory (os error 2)");
}

// The parallel walk keeps what its classifier tags, in walk_tree's order, and
// ends with the failure walk_tree would end with.
TEST_F(WalkTest, ParallelWalkKeepsTheSequentialOrderAndFailure) {
  // The tree holds a folder named skip whose file must not appear, a link to m, and forty sibling
  // folders under wide, each with one file.
  for (const char* rel : {"a.sql", "m/x.sql", "m/s/y.sql", "m/s/t/z.sql", "m/s/t/w.yml",
                          "m/u/v.sql", "skip/no.sql", "n/1.sql", "n/2.sql", "n/o/3.sql"}) {
    touch(rel);
  }
  for (int i = 0; i < 40; ++i) touch("wide/f" + std::to_string(i) + "/g.sql");
  fs::create_directory_symlink(root_ / "m", root_ / "link");
  const auto visit = [](const WalkEntry& e) {
    return e.name == "skip" ? WalkAction::Skip : WalkAction::Enter;
  };
  // Folders and files are kept, with tags that tell them apart; links are not.
  const auto classify = [&](const WalkEntry& e, int& tag) {
    // Links are left untagged, and the parallel walk keeps only tagged entries, so links do not
    // appear in got.
    if (e.kind != EntryKind::Symlink) tag = e.kind == EntryKind::Directory ? 1 : 0;
    return visit(e);
  };
  // The expected list comes from walk_tree with the same tags and the same skip rule, so equality
  // shows the parallel result keeps the sequential order.
  std::vector<std::pair<int, std::string>> expected;
  ASSERT_TRUE(walk_tree(root_, [&](const WalkEntry& e) {
                if (e.kind != EntryKind::Symlink) {
                  expected.emplace_back(e.kind == EntryKind::Directory ? 1 : 0, e.path);
                }
                return visit(e);
              }).has_value());
  auto walked = walk_tree_parallel(root_, classify);
  ASSERT_TRUE(walked.has_value()) << walked.error().message();
  std::vector<std::pair<int, std::string>> got;
  for (const WalkItem& item : *walked) got.emplace_back(item.tag, item.path);
  EXPECT_EQ(got, expected);
  // 97 = a.sql, m and its eight entries below, skip, n and its four entries below, wide, forty f
  // folders and forty g.sql files; the link and skip/no.sql are left out.
  EXPECT_EQ(got.size(), 97u);

  // Several folders fail: the one met first in walk order is reported.
  const auto failing = [](const char* path) -> DIR* {
    const std::string_view p(path);
    // Three folders in different branches fail; the sequential walk's error names the one it meets
    // first, and the parallel walk must name the same one.
    if (p.ends_with("/t") || p.ends_with("/o") || p.ends_with("/f7")) {
      errno = EACCES;
      return nullptr;
    }
    return ::opendir(path);
  };
  const auto previous = set_open_dir_function(failing);
  auto sequential = walk_tree(root_, visit);
  auto parallel = walk_tree_parallel(root_, classify);
  set_open_dir_function(previous);
  ASSERT_FALSE(sequential.has_value());
  ASSERT_FALSE(parallel.has_value());
  EXPECT_EQ(parallel.error().message(), sequential.error().message());

  auto missing = walk_tree_parallel(root_ / "nope", classify);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "IO error for operation on " + (root_ / "nope").native() +
                                           ": No such file or directory (os error 2)");
  // A root that is a plain file is not an error: the parallel walk succeeds with an empty list.
  touch("plain");
  auto file_root = walk_tree_parallel(root_ / "plain", classify);
  ASSERT_TRUE(file_root.has_value());
  EXPECT_TRUE(file_root->empty());
}

}  // namespace
}  // namespace vorn
