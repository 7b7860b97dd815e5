#include "base/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/utf8.hpp"

namespace vorn {

namespace fs = std::filesystem;

namespace {

struct Opened {
  int fd;
  std::size_t size;
};

// Opened without waiting: a FIFO in a file's place would otherwise block the
// open until some writer comes. Only regular files are accepted (a FIFO or a
// device such as /dev/zero never ends); on a regular file the flag changes
// nothing.
Result<Opened> open_regular(const fs::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(os_error_text(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return fail(os_error_text(e));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    // A folder gives the error its read would give.
    if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
    return fail("not a regular file");
  }
  return Opened{fd, static_cast<std::size_t>(st.st_size)};
}

}  // namespace

Result<int> open_for_reading(const fs::path& path) {
  auto opened = open_regular(path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  return opened->fd;
}

Result<std::string> read_file(const fs::path& path) {
  auto opened = open_regular(path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const int fd = opened->fd;
  // Asking for one byte more than the size makes the short read mark the
  // end, without a second read. An empty file costs no memory; a file that
  // grew since (or a file system that reports no size) is read on in larger
  // steps, and the text is fitted to what it holds at the end.
  std::size_t want = opened->size + 1;
  std::string data;
  for (;;) {
    const std::size_t old = data.size();
    data.resize_and_overwrite(old + want, [](char*, std::size_t n) { return n; });
    const ssize_t n = ::read(fd, data.data() + old, want);
    data.resize(old + (n > 0 ? static_cast<std::size_t>(n) : 0));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return fail(os_error_text(e));
    }
    if (static_cast<std::size_t>(n) < want) break;
    want = std::max<std::size_t>(want, 1 << 16);
  }
  ::close(fd);
  if (data.capacity() - data.size() > data.size() / 8 + 64) data.shrink_to_fit();
  return data;
}

Result<std::string> read_text_file(const fs::path& path) {
  auto data = read_file(path);
  if (!data) return data;
  if (!is_valid_utf8(*data)) return fail("stream did not contain valid UTF-8");
  return data;
}

std::string relative_path_text(const fs::path& project, const fs::path& file) {
  // Component-wise prefix test, as path iteration sees the components ("./a"
  // is ".", "a"; a trailing separator adds an empty last component, which
  // matches nothing and is skipped).
  auto f = file.begin();
  bool prefix = true;
  for (auto p = project.begin(); p != project.end(); ++p) {
    if (p->empty()) continue;
    if (f == file.end() || *f != *p) {
      prefix = false;
      break;
    }
    ++f;
  }
  if (!prefix) return to_lossy_utf8(file.native());
  fs::path rest;
  for (; f != file.end(); ++f) rest /= *f;
  return to_lossy_utf8(rest.native());
}

std::string file_stem_text(const fs::path& file) {
  const std::string name = file.filename().native();
  std::string stem = name;
  const auto dot = name.rfind('.');
  if (dot != std::string::npos && dot != 0) stem = name.substr(0, dot);
  if (!is_valid_utf8(stem)) return "unknown";
  return stem;
}

}  // namespace vorn
