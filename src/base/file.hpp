#pragma once

#include <cstddef>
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
Result<OpenFile> open_for_reading(const std::filesystem::path& path);

// The whole regular file as bytes, in memory of its size. The error names the
// system's reason ("No such file or directory (os error 2)"), as
// open_for_reading.
Result<std::string> read_file(const std::filesystem::path& path);

// The whole file with `padding` spare bytes of capacity after its contents,
// cleared (the room a parser may read past the end).
Result<std::string> read_padded_file(const std::filesystem::path& path, std::size_t padding);

// The same, a large file read by the worker pool's threads in parallel.
Result<std::string> read_padded_file_in_parallel(const std::filesystem::path& path,
                                                 std::size_t padding);

// The whole file as UTF-8 text; bytes that are not valid UTF-8 are the error
// "stream did not contain valid UTF-8".
Result<std::string> read_text_file(const std::filesystem::path& path);
// The same text keeping the proof of its check, so that the searches over it
// need not check it again.
Result<Utf8String> read_utf8_file(const std::filesystem::path& path);

// `file` relative to `project` when `project` is a leading part of it, compared
// by whole path components ("." leads every relative path); otherwise `file`
// unchanged. As text, invalid UTF-8 replaced by U+FFFD.
std::string relative_path_text(const std::filesystem::path& project,
                               const std::filesystem::path& file);

// The file name up to its last "." (a name whose only "." is its first
// character is its own stem); "unknown" when that is not valid UTF-8.
std::string file_stem_text(const std::filesystem::path& file);

}  // namespace vorn
