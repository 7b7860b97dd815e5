/*
 * Tests ProgressBar rendering and drawing on a captured error stream. render() builds one line
 * from a template, while drawing writes it behind a carriage return and clears the line on finish.
 * The tests cover the fill arithmetic, per-part colours, the hidden mode, cutting to the width,
 * and counting from many threads.
 */
#include "execution/progress_bar.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "execution/run_task.hpp"

namespace vorn {
namespace {

class ProgressBarTest : public ::testing::Test {
 protected:
  // Capturing err() lets each test read back exactly what the bar wrote; it is switched off again
  // after each test.
  void SetUp() override { err().capture(true); }
  void TearDown() override { err().capture(false); }

  // Colour is off and the width is generous by default, so lines are neither coloured nor cut
  // unless a test asks.
  static ProgressBar::Options shown(bool color = false, std::size_t width = 200) {
    return {.visible = true, .color = color, .width = width};
  }
};

// The line without its spinner frame, which moves on every draw.
std::string without_spinner(const std::string& line) {
  // Everything from the first space on is kept, so expected lines begin with the space after the
  // spinner.
  return line.substr(line.find(' '));
}

TEST_F(ProgressBarTest, DrawsTheLayerTemplate) {
  ProgressBar bar(4, kLayerBarTemplate, kLayerBarChars, err(), shown());
  struct Step {
    std::uint64_t advance;
    const char* message;
    const char* line;
  } steps[] = {
      {0, "", " [----------------------------------------] 0/4 (0%) "},
      {1, "stg_orders", " [==========>-----------------------------] 1/4 (25%) stg_orders"},
      {2, "orders", " [==============================>---------] 3/4 (75%) orders"},
      {1, "customers", " [========================================] 4/4 (100%) customers"},
      // Past the end stays at the end.
      {1, "customers", " [========================================] 4/4 (100%) customers"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.line);
    // A zero advance is skipped, so the first row checks the freshly built bar.
    if (s.advance > 0) bar.inc_with_message(s.advance, paint(s.message));
    EXPECT_EQ(without_spinner(bar.render()), s.line);
  }
}

TEST_F(ProgressBarTest, ColoursFollowTheTemplate) {
  // A 4-column bar at 1 of 2 fills two columns: "==" in the first colour, and ">-" in the second.
  ProgressBar bar(2, "{spinner:.green} [{bar:4.cyan/blue}] {msg}", "=>-", err(), shown(true));
  bar.inc_with_message(1, paint("orders", Color::BrightWhite));
  const std::string line = bar.render();
  EXPECT_EQ(line.substr(0, 5), "\x1b[32m");
  EXPECT_NE(line.find(" [\x1b[36m==\x1b[0m\x1b[34m>-\x1b[0m] \x1b[97morders\x1b[0m"),
            std::string::npos)
      << line;
}

TEST_F(ProgressBarTest, DrawsOnItsLineAndClearsItWhenFinished) {
  {
    ProgressBar bar(1, "{pos}/{len} {msg}", "=>-", err(), shown());
    bar.inc_with_message(1, paint("a"));
    bar.finish_and_clear();
    bar.inc(1);  // finished: draws nothing more
  }
  // Every draw starts with "\r" and ends by erasing to the end of the line. Construction already
  // draws "0/1", finishing erases the whole line, and the inc after finishing adds nothing.
  EXPECT_EQ(err().take_captured(), "\r0/1 \x1b[K\r1/1 a\x1b[K\r\x1b[2K");
}

TEST_F(ProgressBarTest, HiddenBarWritesNothing) {
  {
    ProgressBar bar(3, kLayerBarTemplate, kLayerBarChars, err(), {.visible = false});
    bar.inc_with_message(2, paint("x"));
    bar.finish_and_clear();
  }
  // A hidden bar writes nothing, not even the clearing sequence.
  EXPECT_EQ(err().take_captured(), "");
}

TEST_F(ProgressBarTest, LongMessageIsCutToTheWidth) {
  ProgressBar bar(1, "{pos}/{len} {msg}", "=>-", err(), shown(false, 12));
  // A width of 12 allows 11 columns, so the message is cut after "a_very_".
  bar.set_message(paint("a_very_long_model_name"));
  // 11 columns: one less than the width, so the terminal never wraps.
  EXPECT_EQ(bar.render(), "0/1 a_very_");
}

TEST_F(ProgressBarTest, AdvancedFromManyThreadsCountsEveryStep) {
  ProgressBar bar(800, kLayerBarTemplate, kLayerBarChars, err(), shown());
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) bar.inc_with_message(1, paint("model_" + std::to_string(t)));
    });
  }
  for (auto& th : threads) th.join();
  // Eight threads each adding 1 a hundred times must land on exactly 800, so no increment is lost.
  EXPECT_EQ(bar.position(), 800u);
  bar.finish_and_clear();
  const std::string drawn = err().take_captured();
  // Whatever else was drawn, the output must end with the final line clear.
  EXPECT_TRUE(drawn.ends_with("\r\x1b[2K"));
}

}  // namespace
}  // namespace vorn
