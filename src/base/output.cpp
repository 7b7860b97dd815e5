#include "base/output.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace vorn {

namespace {
constexpr std::size_t kFlushAt = 1 << 16;
}

void OutputStream::added() {
  if (fd_ == STDERR_FILENO && !capturing_) {
    out().flush();
    flush();
  } else if (buffer_.size() >= kFlushAt && !capturing_) {
    flush();
  }
}

void OutputStream::write(std::string_view text) {
  if (failed_ && !capturing_) return;
  buffer_.append(text);
  added();
}

void OutputStream::write(std::string_view text, KeptControls kept) {
  if (failed_ && !capturing_) return;
  append_escaped(buffer_, text, kept);
  added();
}

void OutputStream::write(const Styled& piece) {
  if (failed_ && !capturing_) return;
  render(buffer_, piece, color_enabled());
  added();
}

void OutputStream::flush() {
  if (capturing_) return;
  const char* p = buffer_.data();
  std::size_t left = buffer_.size();
  while (left > 0 && !failed_) {
    ssize_t n = ::write(fd_, p, left);
    if (n < 0 && errno == EINTR) continue;
    // A descriptor shared with a parent may have been made non-blocking: wait
    // until it takes more instead of losing the rest of the report.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd pfd{fd_, POLLOUT, 0};
      if (::poll(&pfd, 1, -1) >= 0 || errno == EINTR) continue;
    }
    if (n <= 0) {
      failed_ = true;
      failure_ = n < 0 ? errno : 0;
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  buffer_.clear();
}

void OutputStream::capture(bool on) {
  if (on && !capturing_) flush();
  capturing_ = on;
  if (!on) buffer_.clear();
}

std::string OutputStream::take_captured() {
  std::string s;
  s.swap(buffer_);
  return s;
}

// Never destroyed: anything may still print while the process ends. What is
// buffered is flushed at exit.
OutputStream& out() {
  static OutputStream* stream = [] {
    auto* s = new OutputStream(STDOUT_FILENO);
    std::atexit([] { out().flush(); });
    return s;
  }();
  return *stream;
}

OutputStream& err() {
  static OutputStream* stream = new OutputStream(STDERR_FILENO);
  return *stream;
}

}  // namespace vorn
