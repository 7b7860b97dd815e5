#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/escape.hpp"
#include "base/style.hpp"

namespace vorn {

// One writer per standard stream. Text is buffered and written in large
// pieces; a failed write (a reader that went away, a full disk) is recorded
// and every later write is dropped, so a report can finish without the
// process being killed, and the exit status can tell.
class OutputStream {
 public:
  explicit OutputStream(int fd) : fd_(fd) {}
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;

  void write(std::string_view text);
  // `text` with its control characters escaped but for those `kept`: a
  // text from outside written whole (a model's SQL), without a copy of it.
  void write(std::string_view text, KeptControls kept);
  void write(const Styled& piece);
  void write(std::initializer_list<Styled> pieces) {
    for (const Styled& p : pieces) write(p);
  }
  template <typename... Args>
  void print(fmt::format_string<Args...> format, Args&&... args) {
    write(std::string_view(fmt::format(format, std::forward<Args>(args)...)));
  }

  void flush();
  bool failed() const { return failed_; }
  // The system's error number of the write that failed; 0 when none
  // failed, or the system gave none.
  int failure() const { return failure_; }
  int fd() const { return fd_; }

  // Tests: collect into memory instead of a file descriptor.
  void capture(bool on);
  std::string take_captured();

 private:
  // After text was added to the buffer: writes it out when it is due.
  void added();

  int fd_;
  bool failed_ = false;
  int failure_ = 0;
  bool capturing_ = false;
  std::string buffer_;
};

// Standard output and standard error. Writing to `err()` first flushes
// `out()`, so the two keep their order on a shared terminal.
OutputStream& out();
OutputStream& err();

}  // namespace vorn
