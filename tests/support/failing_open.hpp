#pragma once

// Makes opening files for reading fail as no file can make it fail for a
// root user: the process out of descriptors, a failing disk, access denied.
// For as long as a FailingOpen lives, opening a file whose path ends with its
// suffix fails with its error number; every other file opens as usual.

#include <fcntl.h>

#include <cerrno>
#include <new>
#include <string>
#include <string_view>

#include "base/file.hpp"

namespace vorn::testing_support {

class FailingOpen {
 public:
  // `os_error` 0 makes the open throw std::bad_alloc instead, as a read that
  // ran out of memory.
  FailingOpen(std::string suffix, int os_error) {
    suffix_() = std::move(suffix);
    os_error_() = os_error;
    previous_ = set_open_file_function(&open_file);
  }
  ~FailingOpen() { set_open_file_function(previous_); }
  FailingOpen(const FailingOpen&) = delete;
  FailingOpen& operator=(const FailingOpen&) = delete;

 private:
  static std::string& suffix_() {
    static std::string suffix;
    return suffix;
  }
  static int& os_error_() {
    static int os_error = 0;
    return os_error;
  }
  static int open_file(const char* path, int flags) {
    if (!std::string_view(path).ends_with(suffix_())) return ::open(path, flags);
    if (os_error_() == 0) throw std::bad_alloc();
    errno = os_error_();
    return -1;
  }

  OpenFileFunction previous_;
};

}  // namespace vorn::testing_support
