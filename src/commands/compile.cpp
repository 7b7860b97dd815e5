#include "commands/compile.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "base/output.hpp"
#include "base/process.hpp"
#include "base/utf8.hpp"

namespace vorn {

namespace {

// The length of `bytes` without a UTF-8 sequence that its end cuts off. A
// byte that is no continuation byte always starts a sequence of its own, so
// the bytes before it and from it on turn into the same text apart as
// together.
std::size_t uncut_length(std::string_view bytes) {
  const std::size_t n = bytes.size();
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    const auto c = static_cast<unsigned char>(bytes[n - back]);
    if ((c & 0xC0) == 0x80) continue;
    const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return length > back ? n - back : n;
  }
  return n;
}

// Passes bytes on to a stream as text, invalid UTF-8 replaced by U+FFFD, one
// piece at a time: a sequence cut between two pieces waits for the rest, so
// the text is the one the whole output would give.
class LossyText {
 public:
  explicit LossyText(OutputStream& to) : to_(to) {}

  void write(std::string_view bytes) {
    std::string joined;
    if (!cut_.empty()) {
      joined = std::move(cut_);
      joined.append(bytes);
      bytes = joined;
    }
    const std::size_t whole = uncut_length(bytes);
    if (whole > 0) to_.write(to_lossy_utf8(bytes.substr(0, whole)));
    cut_.assign(bytes.substr(whole));
  }

  void finish() {
    if (!cut_.empty()) to_.write(to_lossy_utf8(cut_));
    cut_.clear();
  }

 private:
  OutputStream& to_;
  std::string cut_;
};

// Keeps one of the tool's streams until the tool has ended, in an unnamed
// temporary file rather than in memory; what the file cannot take (none
// could be made, the disk is full) is kept in memory.
class Spool {
 public:
  Spool() : file_(std::tmpfile()) {}
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;
  ~Spool() {
    if (file_ != nullptr) std::fclose(file_);
  }

  void append(std::string_view bytes) {
    while (file_ != nullptr && memory_.empty() && !bytes.empty()) {
      const ssize_t n = ::write(::fileno(file_), bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    memory_.append(bytes);
  }

  // Hands everything held to `sink`, in order.
  template <typename Sink>
  void replay(Sink&& sink) {
    if (file_ != nullptr && ::lseek(::fileno(file_), 0, SEEK_SET) == 0) {
      char buffer[1 << 16];
      while (true) {
        const ssize_t n = ::read(::fileno(file_), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sink(std::string_view(buffer, static_cast<std::size_t>(n)));
      }
    }
    if (!memory_.empty()) sink(std::string_view(memory_));
  }

 private:
  std::FILE* file_;
  std::string memory_;
};

}  // namespace

Status compile_model(const std::filesystem::path& project, std::string_view model) {
  if (model.size() >= 4 && model.ends_with(".sql")) model.remove_suffix(4);

  // Resolved from the absolute PATH entries only, before the child enters
  // the project folder: a `tarq` shipped inside the project is never run.
  Result<std::filesystem::path> program = find_program("tarq");
  if (!program) return std::unexpected(std::move(program.error()));

  // The output is shown once the tool has ended, standard output first,
  // and may be hundreds of megabytes: both streams wait in spools rather
  // than in memory.
  Spool stdout_bytes;
  Spool stderr_bytes;
  Result<ProcessExit> result = run_process_streaming(
      ProcessSpec{
          .program = *program,
          .args = {"tarq", "compile", "--select", std::string(model)},
          .working_dir = project,
      },
      [&](std::string_view bytes) { stdout_bytes.append(bytes); },
      [&](std::string_view bytes) { stderr_bytes.append(bytes); });
  if (!result) return std::unexpected(std::move(result.error()));

  LossyText stdout_text(out());
  stdout_bytes.replay([&](std::string_view bytes) { stdout_text.write(bytes); });
  stdout_text.finish();
  LossyText stderr_text(err());
  stderr_bytes.replay([&](std::string_view bytes) { stderr_text.write(bytes); });
  stderr_text.finish();
  if (!result->success()) return fail("tarq compile failed");
  return {};
}

}  // namespace vorn
