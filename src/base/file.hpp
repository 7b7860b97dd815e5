#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "base/utf8.hpp"

namespace vorn {

// A file descriptor that closes itself.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { reset(); }

  int get() const { return fd_; }
  void reset();

 private:
  int fd_ = -1;
};

// Why a file could not be read. Most reasons are the file's own: it is gone,
// access to it is denied, a folder or a FIFO stands in its place, a loop of
// links leads nowhere, its bytes are not UTF-8. Some say nothing of the file:
// the process ran out of descriptors (EMFILE, ENFILE) or memory (ENOMEM,
// ENOBUFS), or the storage failed (EIO). A reader that leaves unreadable
// files out must not leave out a file for such a reason, or it would report
// a project without files that are there.
//
// Whether the system's error number `os_error` is such a failure of the
// process or the system.
bool is_system_failure(int os_error);

// The error of a failed read: the message shown ("Permission denied (os
// error 13)", "stream did not contain valid UTF-8"), and the system's error
// number behind it (0 when the file's kind or bytes failed). It converts to
// a plain Error where the difference does not matter.
class FileError : public Error {
 public:
  explicit FileError(Error error, int os_error = 0)
      : Error(std::move(error)), os_error_(os_error) {}

  int os_error() const { return os_error_; }
  // Whether the process or the system failed, not the file (is_system_failure).
  bool system_failure() const { return is_system_failure(os_error_); }

 private:
  int os_error_ = 0;
};

template <typename T = void>
using FileResult = std::expected<T, FileError>;

// The failure of a call on a file with the system's error number: its text
// ("Too many open files (os error 24)") and the number.
std::unexpected<FileError> os_failure(int os_error);

// The error of an operation on `path` that failed with `message` (the
// system's text): "IO error for operation on {path}: {message}", the path's
// bytes that are not UTF-8 replaced and its control characters escaped.
Error file_io_error(std::string_view path, std::string_view message);

// A regular file open for reading (close-on-exec), with its size when it
// was opened.
struct OpenFile {
  FileDescriptor fd;
  std::size_t size = 0;
};

// Opens a file for reading, retried when a signal interrupts the open; the
// error is the system's reason. Only a regular file is opened: anything else
// is "not a regular file" (a folder: the system's "Is a directory"), at once,
// without waiting for a FIFO's writer.
FileResult<OpenFile> open_for_reading(const std::filesystem::path& path);

// The whole regular file as bytes, in memory of its size. The error names the
// system's reason ("No such file or directory (os error 2)"), as
// open_for_reading.
FileResult<std::string> read_file(const std::filesystem::path& path);

// The whole file with `padding` spare bytes of capacity after its contents,
// cleared (the room a parser may read past the end).
FileResult<std::string> read_padded_file(const std::filesystem::path& path, std::size_t padding);

// The same, a large file read by the worker pool's threads in parallel.
FileResult<std::string> read_padded_file_in_parallel(const std::filesystem::path& path,
                                                     std::size_t padding);

// The whole file as UTF-8 text; bytes that are not valid UTF-8 are the error
// "stream did not contain valid UTF-8".
FileResult<std::string> read_text_file(const std::filesystem::path& path);
// The same text keeping the proof of its check, so that the searches over it
// need not check it again.
FileResult<Utf8String> read_utf8_file(const std::filesystem::path& path);

// The function used to open files for reading (open(2)'s shape). Tests
// replace it to make opening fail for a reason no file can be given (out of
// descriptors, a failing disk); returns the previous one. Not thread-safe:
// set it before reading.
using OpenFileFunction = int (*)(const char* path, int flags);
OpenFileFunction set_open_file_function(OpenFileFunction fn);

// `file` relative to `project` when `project` is a leading part of it, compared
// by whole path components ("." leads every relative path); otherwise `file`
// unchanged. As text, invalid UTF-8 replaced by U+FFFD.
std::string relative_path_text(const std::filesystem::path& project,
                               const std::filesystem::path& file);

// The file name up to its last "." (a name whose only "." is its first
// character is its own stem); "unknown" when that is not valid UTF-8.
std::string file_stem_text(const std::filesystem::path& file);

}  // namespace vorn
