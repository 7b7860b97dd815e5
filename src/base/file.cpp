#include "base/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "base/utf8.hpp"
#include "base/worker_pool.hpp"

namespace vorn {

namespace fs = std::filesystem;

void FileDescriptor::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Opened without waiting: a FIFO in a file's place would otherwise block the
// open until some writer comes. Only regular files are accepted (a FIFO or a
// device such as /dev/zero never ends); on a regular file the flag changes
// nothing.
Result<OpenFile> open_for_reading(const fs::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(os_error_text(errno));
  OpenFile file{FileDescriptor(fd), 0};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(os_error_text(errno));
  // A folder gives the error its read would give.
  if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  file.size = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
  return file;
}

namespace {

// Room that is read into needs no clearing.
void grow_to(std::string& data, std::size_t size) {
  data.resize_and_overwrite(size, [](char*, std::size_t n) { return n; });
}

// The one read loop: reads `fd` from its offset, which is `used` bytes into
// `data`, to the end of the file, keeping `padding` bytes of room after what
// was read; then fits `data` to the contents and clears the padding. The room
// starts at what `data` holds: one byte more than the size expected makes the
// short read mark the end without a second read; a file that grew since (or
// a file system that reports no size) is read on in larger steps.
Status read_to_end(int fd, std::string& data, std::size_t used, std::size_t padding) {
  for (;;) {
    if (data.size() < used + padding + 1) {
      grow_to(data, std::max({data.size() * 2, used + padding + 1, std::size_t{1} << 16}));
    }
    const std::size_t room = data.size() - used - padding;
    const ssize_t n = ::read(fd, data.data() + used, room);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    used += static_cast<std::size_t>(n);
    if (static_cast<std::size_t>(n) < room) break;
  }
  // Shrinking keeps the capacity, and so the padding; clear the padding so
  // that nothing past the text is uninitialised.
  std::memset(data.data() + used, 0, std::min(padding, data.size() - used));
  data.resize(used);
  return {};
}

}  // namespace

Result<std::string> read_padded_file(const fs::path& path, std::size_t padding) {
  Result<OpenFile> file = open_for_reading(path);
  if (!file) return std::unexpected(std::move(file.error()));
  std::string data;
  grow_to(data, file->size + 1 + padding);
  if (Status read = read_to_end(file->fd.get(), data, 0, padding); !read) {
    return std::unexpected(std::move(read.error()));
  }
  return data;
}

Result<std::string> read_file(const fs::path& path) {
  Result<std::string> data = read_padded_file(path, 0);
  // An empty file costs no memory; one that grew is fitted to what it holds.
  if (data && data->capacity() - data->size() > data->size() / 8 + 64) data->shrink_to_fit();
  return data;
}

Result<std::string> read_padded_file_in_parallel(const fs::path& path, std::size_t padding) {
  Result<OpenFile> file = open_for_reading(path);
  if (!file) return std::unexpected(std::move(file.error()));
  const int fd = file->fd.get();
  const std::size_t size = file->size;
  std::string data;
  grow_to(data, size + 1 + padding);
  WorkerPool& pool = WorkerPool::global();
  // Copying from the system's cache and clearing the pages copied into take
  // most of a read: both go faster spread over threads, a few large pieces.
  constexpr std::size_t kPieceAlign = std::size_t{2} << 20;
  const std::size_t pieces = std::min(pool.size(), size / (4 * kPieceAlign));
  std::size_t used = 0;
  if (pieces >= 2) {
    const std::size_t piece = (size / pieces + kPieceAlign - 1) & ~(kPieceAlign - 1);
    std::atomic<int> error{0};
    std::atomic<bool> short_read{false};
    pool.for_each_index(pieces, [&](std::size_t i) {
      std::size_t at = i * piece;
      const std::size_t end = std::min(size, at + piece);
      while (at < end) {
        const ssize_t n = ::pread(fd, data.data() + at, end - at, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        if (n == 0) short_read = true;
        if (n <= 0) return;
        at += static_cast<std::size_t>(n);
      }
    });
    if (error != 0) return fail(os_error_text(error));
    // A file that shrank meanwhile is read again from its start; one that
    // grew is read on to its end.
    used = short_read ? 0 : size;
    if (::lseek(fd, static_cast<off_t>(used), SEEK_SET) < 0) return fail(os_error_text(errno));
  }
  if (Status read = read_to_end(fd, data, used, padding); !read) {
    return std::unexpected(std::move(read.error()));
  }
  return data;
}

Result<Utf8String> read_utf8_file(const fs::path& path) {
  auto data = read_file(path);
  if (!data) return std::unexpected(std::move(data.error()));
  std::optional<Utf8String> text = Utf8String::check(std::move(*data));
  if (!text) return fail("stream did not contain valid UTF-8");
  return std::move(*text);
}

Result<std::string> read_text_file(const fs::path& path) {
  auto text = read_utf8_file(path);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::move(*text).release();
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
