#include "base/file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

#include "support/failing_open.hpp"

namespace vorn {
namespace {

namespace fs = std::filesystem;

class ReadFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "vorn-file-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path write(const char* name, const std::string& content) {
    const fs::path p = root_ / name;
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }

  fs::path root_;
};

TEST_F(ReadFile, CostsWhatTheFileHolds) {
  // A project of many empty or tiny files is held in memory all at once.
  for (std::size_t size : {0u, 1u, 100u, 70'000u}) {
    const std::string content(size, 'x');
    auto data = read_file(write("f.sql", content));
    ASSERT_TRUE(data.has_value()) << data.error().message();
    EXPECT_EQ(*data, content);
    EXPECT_LE(data->capacity(), std::max<std::size_t>(15, size + size / 8 + 64)) << size;
  }
}

TEST_F(ReadFile, OnlyRegularFilesAreRead) {
  const fs::path fifo = root_ / "fifo.yml";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  // No writer ever comes: the read must fail at once, not wait for one.
  struct Case {
    fs::path path;
    std::string error;
  } cases[] = {{fifo, "not a regular file"},
               {"/dev/zero", "not a regular file"},
               {root_, "Is a directory (os error 21)"},
               {root_ / "missing.yml", "No such file or directory (os error 2)"}};
  for (const Case& c : cases) {
    auto data = read_text_file(c.path);
    ASSERT_FALSE(data.has_value()) << c.path;
    EXPECT_EQ(data.error().message(), c.error) << c.path;
    auto fd = open_for_reading(c.path);
    ASSERT_FALSE(fd.has_value()) << c.path;
    EXPECT_EQ(fd.error().message(), c.error) << c.path;
  }
  // A link to a regular file is read through.
  fs::create_symlink(write("real.yml", "a: 1\n"), root_ / "link.yml");
  EXPECT_EQ(read_text_file(root_ / "link.yml").value(), "a: 1\n");
}

TEST_F(ReadFile, TextFilesMustBeUtf8) {
  const fs::path good = write("good.sql", "select 'caf\xC3\xA9'");
  EXPECT_EQ(read_text_file(good).value(), "select 'caf\xC3\xA9'");
  EXPECT_EQ(read_utf8_file(good).value().str(), "select 'caf\xC3\xA9'");
  const fs::path bad = write("bad.sql", "select '\xC3('");
  for (const Error& error : {read_text_file(bad).error(), read_utf8_file(bad).error()}) {
    EXPECT_EQ(error.message(), "stream did not contain valid UTF-8");
  }
  EXPECT_EQ(read_utf8_file(root_ / "missing.sql").error().message(),
            "No such file or directory (os error 2)");
}

// Running short of descriptors, memory or buffers and a failing disk are the
// process's or the system's failures; everything else is the file's own
// reason not to be read.
TEST(SystemFailure, TellsTheProcessFromTheFile) {
  for (int os_error : {EMFILE, ENFILE, ENOMEM, ENOBUFS, EIO}) {
    EXPECT_TRUE(is_system_failure(os_error)) << os_error;
  }
  for (int os_error : {0, ENOENT, EACCES, EPERM, ENOTDIR, EISDIR, ELOOP, ENAMETOOLONG, ENXIO}) {
    EXPECT_FALSE(is_system_failure(os_error)) << os_error;
  }
}

TEST_F(ReadFile, AReadErrorTellsWhoFailed) {
  const fs::path bad = write("bad.sql", "select '\xC3('");
  const fs::path fifo = root_ / "fifo.sql";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  // The file's own reasons.
  for (const fs::path& path : {root_ / "missing.sql", root_, bad, fifo}) {
    auto text = read_utf8_file(path);
    ASSERT_FALSE(text.has_value()) << path;
    EXPECT_FALSE(text.error().system_failure()) << path;
  }
  EXPECT_EQ(read_utf8_file(root_ / "missing.sql").error().os_error(), ENOENT);
  // The process's, with the system's text.
  const fs::path good = write("good.sql", "select 1");
  for (int os_error : {EMFILE, EIO}) {
    const testing_support::FailingOpen failing("good.sql", os_error);
    auto text = read_text_file(good);
    ASSERT_FALSE(text.has_value());
    EXPECT_TRUE(text.error().system_failure());
    EXPECT_EQ(text.error().message(), os_error_text(os_error));
  }
  EXPECT_EQ(read_text_file(good).value(), "select 1");
}

}  // namespace
}  // namespace vorn
