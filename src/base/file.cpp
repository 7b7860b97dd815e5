#include "base/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "base/escape.hpp"
#include "base/utf8.hpp"
#include "base/worker_pool.hpp"

namespace vorn {

namespace fs = std::filesystem;

void FileDescriptor::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

namespace {

int open_file(const char* path, int flags) {
  return ::open(path, flags);
}

OpenFileFunction g_open_file = &open_file;

}  // namespace

OpenFileFunction set_open_file_function(OpenFileFunction fn) {
  OpenFileFunction old = g_open_file;
  g_open_file = fn != nullptr ? fn : &open_file;
  return old;
}

bool is_system_failure(int os_error) {
  switch (os_error) {
    case EMFILE:   // the process's descriptors are used up
    case ENFILE:   // the system's are
    case ENOMEM:   // no memory for the call
    case ENOBUFS:  // no buffer space
    case EIO:      // the storage failed
      return true;
    default:
      return false;
  }
}

Error file_io_error(std::string_view path, std::string_view message) {
  return Error(fmt::format("IO error for operation on {}: {}", escape_controls(to_lossy_utf8(path)),
                           message));
}

std::unexpected<FileError> os_failure(int os_error) {
  return std::unexpected<FileError>(FileError(Error(os_error_text(os_error)), os_error));
}

// Opened without waiting: a FIFO in a file's place would otherwise block the
// open until some writer comes. Only regular files are accepted (a FIFO or a
// device such as /dev/zero never ends); on a regular file the flag changes
// nothing.
FileResult<OpenFile> open_for_reading(const fs::path& path) {
  int fd;
  do {
    fd = g_open_file(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return os_failure(errno);
  OpenFile file{FileDescriptor(fd), 0};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return os_failure(errno);
  // A folder gives the error its read would give.
  if (S_ISDIR(st.st_mode)) return os_failure(EISDIR);
  if (!S_ISREG(st.st_mode)) return std::unexpected(FileError(Error("not a regular file")));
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
FileResult<> read_to_end(int fd, std::string& data, std::size_t used, std::size_t padding) {
  for (;;) {
    if (data.size() < used + padding + 1) {
      grow_to(data, std::max({data.size() * 2, used + padding + 1, std::size_t{1} << 16}));
    }
    const std::size_t room = data.size() - used - padding;
    const ssize_t n = ::read(fd, data.data() + used, room);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_failure(errno);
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

FileResult<std::string> read_padded_file(const fs::path& path, std::size_t padding) {
  FileResult<OpenFile> file = open_for_reading(path);
  if (!file) return std::unexpected(std::move(file.error()));
  std::string data;
  grow_to(data, file->size + 1 + padding);
  if (FileResult<> read = read_to_end(file->fd.get(), data, 0, padding); !read) {
    return std::unexpected(std::move(read.error()));
  }
  return data;
}

FileResult<std::string> read_file(const fs::path& path) {
  FileResult<std::string> data = read_padded_file(path, 0);
  // An empty file costs no memory; one that grew is fitted to what it holds.
  if (data && data->capacity() - data->size() > data->size() / 8 + 64) data->shrink_to_fit();
  return data;
}

FileResult<std::string> read_padded_file_in_parallel(const fs::path& path, std::size_t padding) {
  FileResult<OpenFile> file = open_for_reading(path);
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
    if (error != 0) return os_failure(error);
    // A file that shrank meanwhile is read again from its start; one that
    // grew is read on to its end.
    used = short_read ? 0 : size;
    if (::lseek(fd, static_cast<off_t>(used), SEEK_SET) < 0) return os_failure(errno);
  }
  if (FileResult<> read = read_to_end(fd, data, used, padding); !read) {
    return std::unexpected(std::move(read.error()));
  }
  return data;
}

FileResult<Utf8String> read_utf8_file(const fs::path& path) {
  auto data = read_file(path);
  if (!data) return std::unexpected(std::move(data.error()));
  std::optional<Utf8String> text = Utf8String::check(std::move(*data));
  if (!text) return std::unexpected(FileError(Error("stream did not contain valid UTF-8")));
  return std::move(*text);
}

FileResult<std::string> read_text_file(const fs::path& path) {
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
