/*
 * Checks the UTF-8 wrappers from base/utf8.hpp against a table of byte strings. Utf8View::check
 * and Utf8String::check must accept exactly the valid rows and keep their bytes unchanged, while
 * Utf8String::lossy must give valid text equal to to_lossy_utf8 for every row. Later tests show
 * that substr on a checked view returns a piece only when both ends fall on character boundaries
 * inside the text. They also show that trim_unicode gives the same text for a checked view as for
 * the raw string.
 */
#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace vorn {
namespace {

using namespace std::string_literals;

// Each row goes through three entry points, the borrowed view, the owned string and the lossy
// repair, so all three are held to the same verdict on validity.
TEST(Utf8Text, OnlyValidTextIsCheckedIn) {
  struct Case {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"select 1", true},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},  // 2, 3 and 4 bytes
      {"\xF4\x8F\xBF\xBF", true},                           // U+10FFFF
      {"a\0b"s, true},
      {"\xC3", false},              // cut short
      {"\xE2\x82", false},          // cut short
      {"\xC0\xAF", false},          // overlong "/"
      {"\xE0\x80\xAF", false},      // overlong "/"
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
      {"\x80", false},              // a lone continuation byte
      {"ok \xFF", false},
  };
  for (const Case& c : cases) {
    const std::optional<Utf8View> view = Utf8View::check(c.bytes);
    EXPECT_EQ(view.has_value(), c.valid) << c.bytes;
    if (view) {
      EXPECT_EQ(view->text(), c.bytes);
    }
    const std::optional<Utf8String> owned = Utf8String::check(c.bytes);
    EXPECT_EQ(owned.has_value(), c.valid) << c.bytes;
    if (owned) {
      EXPECT_EQ(owned->view().text(), c.bytes);
    }
    // The repaired text is checked text, the same as the lossy copy.
    const Utf8String lossy = Utf8String::lossy(c.bytes);
    EXPECT_EQ(lossy.str(), to_lossy_utf8(c.bytes));
    EXPECT_TRUE(is_valid_utf8(lossy.str()));
  }
  // Each of the two invalid bytes after "a" becomes its own U+FFFD; neither is dropped and the two
  // are not merged into one.
  EXPECT_EQ(Utf8String::lossy("a\xFF\xC3").str(), "a\uFFFD\uFFFD");
}

TEST(Utf8Text, PiecesEndBetweenCharacters) {
  // Offsets are in bytes: "a" is at 0, é takes 1 and 2, € takes 3 to 5, so the boundaries are 0,
  // 1, 3 and 6.
  const Utf8View text = *Utf8View::check("a\xC3\xA9\xE2\x82\xAC");  // a, é, €
  struct Case {
    std::size_t pos, count;
    std::optional<std::string_view> piece;
  } cases[] = {
      {0, std::string_view::npos, "a\xC3\xA9\xE2\x82\xAC"},
      {0, 1, "a"},
      {1, 2, "\xC3\xA9"},
      {3, 99, "\xE2\x82\xAC"},
      {6, 0, ""},
      {0, 2, std::nullopt},  // ends inside é
      {2, 1, std::nullopt},  // starts inside é
      {4, 2, std::nullopt},  // starts inside €
      {7, 0, std::nullopt},  // past the end
  };
  for (const Case& c : cases) {
    // A count running past the end is cut back to the end, as {3, 99} shows, but a start past the
    // end, as in {7, 0}, gives no piece.
    const std::optional<Utf8View> piece = text.substr(c.pos, c.count);
    ASSERT_EQ(piece.has_value(), c.piece.has_value()) << c.pos << "+" << c.count;
    if (piece) {
      EXPECT_EQ(piece->text(), *c.piece) << c.pos << "+" << c.count;
    }
  }
}

TEST(Utf8Text, TrimmingCheckedTextKeepsItChecked) {
  for (const std::string_view s :
       {"", " ", "\u3000\u00a0x y\u2029\n", "\u00e9", " \u00e9 ", "\u2000\u200a"}) {
    const Utf8View trimmed = trim_unicode(*Utf8View::check(s));
    EXPECT_EQ(trimmed.text(), trim_unicode(s)) << s;
  }
}

}  // namespace
}  // namespace vorn
