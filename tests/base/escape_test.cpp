#include "base/escape.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vorn {
namespace {

TEST(ControlEscapes, EveryControlHasOneForm) {
  struct Case {
    std::string text;
    std::string escaped;
    std::string kept;  // with tab and line feed kept
  } cases[] = {
      {"plain é ✓", "plain é ✓", "plain é ✓"},
      {std::string("a\0b", 3), "a\\0b", "a\\0b"},
      {"t\tn\nr\r", "t\\tn\\nr\\r", "t\tn\nr\\r"},
      {"\x1b]0;x\x07\x7f", "\\u{1b}]0;x\\u{7}\\u{7f}", "\\u{1b}]0;x\\u{7}\\u{7f}"},
      // C1 controls are two bytes in UTF-8; other characters after 0xC2 are
      // not controls, and a lone 0xC2 at the end stays as it is.
      {"\xc2\x80\xc2\x9b\xc2\x9f\xc2\xa0\xc2", "\\u{80}\\u{9b}\\u{9f}\xc2\xa0\xc2",
       "\\u{80}\\u{9b}\\u{9f}\xc2\xa0\xc2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escape_controls(c.text), c.escaped) << c.text;
    EXPECT_EQ(escape_controls(c.text, KeptControls::TabAndLineFeed), c.kept) << c.text;
  }
}

TEST(ControlEscapes, TextsOfSeveralLinesKeepTheirLineBreaks) {
  struct Case {
    std::string text;
    std::string shown;
    std::size_t clean;  // the start that needs no escape
  } cases[] = {
      {"select 1\n\tfrom t\r\n", "select 1\n\tfrom t\r\n", 18},
      {"a\rb", "a\\rb", 1},
      {"end\r", "end\\r", 3},
      {"x\x1b[2J\r\n", "x\\u{1b}[2J\r\n", 1},
      {"é\xc2\x85", "é\\u{85}", 2},
      {"", "", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escape_controls(c.text, KeptControls::TabAndLineBreaks), c.shown) << c.text;
    EXPECT_EQ(unescaped_length(c.text, KeptControls::TabAndLineBreaks), c.clean) << c.text;
    std::string appended = "> ";
    append_escaped(appended, c.text, KeptControls::TabAndLineBreaks);
    EXPECT_EQ(appended, "> " + c.shown) << c.text;
  }
  EXPECT_EQ(unescaped_length("a\tb"), 1u);
  EXPECT_EQ(unescaped_length("a\tb", KeptControls::TabAndLineFeed), 3u);
}

TEST(ControlEscapes, HexDigits) {
  EXPECT_EQ(hex_digit_value('0'), 0);
  EXPECT_EQ(hex_digit_value('9'), 9);
  EXPECT_EQ(hex_digit_value('a'), 10);
  EXPECT_EQ(hex_digit_value('F'), 15);
  EXPECT_EQ(hex_digit_value('g'), -1);
  EXPECT_EQ(hex_digit_value('/'), -1);
}

}  // namespace
}  // namespace vorn
