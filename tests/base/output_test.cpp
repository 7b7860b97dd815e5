/*
 * Tests OutputStream: a write failure is recorded only when the buffer is flushed and then sticks,
 * a megabyte reaches a pipe whole and in order even on a non-blocking descriptor, capture keeps
 * text away from the descriptor, and outside text is escaped according to KeptControls. PipeReader
 * empties the read end of a pipe on its own thread and hands back everything once the write end is
 * closed. SIGPIPE is ignored for the whole suite, so a pipe with no reader gives EPIPE instead of
 * ending the process.
 */
#include "base/output.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>

namespace vorn {
namespace {

class OutputStreamTest : public ::testing::Test {
 protected:
  // As the program itself does: a reader that went away must show up as a
  // failed write, not end the test process.
  static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }
};

// Reads a pipe to its end on a thread, slowly at first so that the writer
// finds it full.
class PipeReader {
 public:
  // Members are initialised in declaration order, so fd_ and data_ already exist when thread_,
  // declared last, starts the lambda that uses them.
  explicit PipeReader(int fd)
      : fd_(fd), thread_([this] {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          char buf[4096];
          ssize_t n;
          while ((n = ::read(fd_, buf, sizeof buf)) > 0)
            data_.append(buf, static_cast<std::size_t>(n));
        }) {}
  // The join returns only when read gives 0, which needs every write end closed, so callers close
  // the write end first. data_ is read only after the join, so no other thread is writing it at
  // that point.
  std::string finish() {
    thread_.join();
    ::close(fd_);
    return data_;
  }

 private:
  int fd_;
  std::string data_;
  std::thread thread_;
};

// The bytes cycle through the alphabet, so pattern(28) is "abc…zab". A lost or reordered chunk
// therefore makes the strings differ.
std::string pattern(std::size_t size) {
  std::string s;
  s.reserve(size);
  for (std::size_t i = 0; i < size; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

TEST_F(OutputStreamTest, FailedWritesAreRecordedAndLaterWritesDropped) {
  struct Sink {
    const char* name;
    int fd;
    int failure;  // the system's error number
  };
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ::close(p[0]);  // nobody reads
  // Where /dev/full cannot be opened, full is -1 and the loop skips that sink.
  int full = ::open("/dev/full", O_WRONLY);
  const Sink sinks[] = {{"pipe without reader", p[1], EPIPE},
                        {"device without space", full, ENOSPC}};
  for (const Sink& sink : sinks) {
    if (sink.fd < 0) continue;
    OutputStream stream(sink.fd);
    // The text only sits in the buffer, so the failure cannot appear before flush.
    stream.write("report line\n");
    EXPECT_FALSE(stream.failed()) << sink.name << ": buffered, nothing written yet";
    EXPECT_EQ(stream.failure(), 0) << sink.name;
    stream.flush();
    EXPECT_TRUE(stream.failed()) << sink.name;
    EXPECT_EQ(stream.failure(), sink.failure) << sink.name;
    // 1 << 17 is 131072 bytes. After the first failure, the stream must stay failed whatever is
    // written.
    stream.write(pattern(1 << 17));  // past the flush threshold: dropped
    stream.flush();
    EXPECT_TRUE(stream.failed()) << sink.name;
    ::close(sink.fd);
  }
}

TEST_F(OutputStreamTest, LargeOutputArrivesWholeAndInOrder) {
  // The same check runs twice, first with a blocking write end and then with O_NONBLOCK set on it.
  for (bool non_blocking : {false, true}) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // A descriptor inherited in non-blocking mode must not lose output when
    // the pipe is full.
    if (non_blocking) {
      ASSERT_EQ(fcntl(p[1], F_SETFL, fcntl(p[1], F_GETFL) | O_NONBLOCK), 0);
    }
    PipeReader reader(p[0]);
    const std::string text = pattern(1 << 20);
    {
      OutputStream stream(p[1]);
      // 1 << 20 is 1048576 bytes, sent as 1049 writes. substr clamps the last write to 576 bytes.
      for (std::size_t at = 0; at < text.size(); at += 1000)
        stream.write(std::string_view(text).substr(at, 1000));
      stream.flush();
      EXPECT_FALSE(stream.failed()) << "non-blocking=" << non_blocking;
    }
    ::close(p[1]);
    std::string got = reader.finish();
    EXPECT_EQ(got.size(), text.size()) << "non-blocking=" << non_blocking;
    EXPECT_TRUE(got == text) << "non-blocking=" << non_blocking;
  }
}

TEST_F(OutputStreamTest, CaptureKeepsTextOutOfTheDescriptor) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  PipeReader reader(p[0]);
  {
    OutputStream stream(p[1]);
    stream.write("before ");
    stream.capture(true);
    // Colour is off, so paint produces no escape sequences and the captured text is exactly
    // "captured text".
    set_color_enabled(false);
    stream.write({paint("captured", Color::Red).bold(), paint(" text")});
    EXPECT_EQ(stream.take_captured(), "captured text");
    stream.capture(false);
    stream.write("after");
    stream.flush();
  }
  ::close(p[1]);
  EXPECT_EQ(reader.finish(), "before after");
}

TEST_F(OutputStreamTest, TextFromOutsideIsWrittenEscaped) {
  // The descriptor is -1, so with capture on the results are read only through take_captured.
  OutputStream stream(-1);
  stream.capture(true);
  stream.write(std::string_view("select\n\t1\x1b[2J\r\n"), KeptControls::TabAndLineBreaks);
  stream.write(std::string_view("name\n"), KeptControls::None);
  // With TabAndLineBreaks the tab and the line breaks stay raw and only the 0x1b byte is escaped.
  // With None, the line feed becomes the two characters \n.
  EXPECT_EQ(stream.take_captured(), "select\n\t1\\u{1b}[2J\r\nname\\n");
}

}  // namespace
}  // namespace vorn
