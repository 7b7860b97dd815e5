#include "base/text_case.hpp"

#include <gtest/gtest.h>

namespace vorn {
namespace {

// The bytes just outside A-Z and a-z ('@', '[', '`', '{') and the bytes of
// non-ASCII letters stay as they are.
TEST(AsciiCase, ChangesOnlyAsciiLetters) {
  EXPECT_EQ(to_lower_ascii("AZaz@[`{09_"), "azaz@[`{09_");
  EXPECT_EQ(to_upper_ascii("AZaz@[`{09_"), "AZAZ@[`{09_");
  EXPECT_EQ(to_lower_ascii("ÄÉ Straße"), "ÄÉ straße");
  EXPECT_EQ(to_upper_ascii("äé straße"), "äé STRAßE");
  EXPECT_EQ(to_lower_ascii(std::string_view("A\0B", 3)), std::string_view("a\0b", 3));
  static_assert(to_lower_ascii('Q') == 'q' && to_upper_ascii('q') == 'Q');
  static_assert(to_lower_ascii('\xC4') == '\xC4' && to_upper_ascii('\xE4') == '\xE4');
}

TEST(AsciiCase, EqualsIgnoringAsciiCase) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"", "", true},
      {"Content-Type", "content-type", true},
      {"NaN", "nan", true},
      {"inf", "infinity", false},
      // Folding by setting bit 0x20 would take these for equal.
      {"@", "`", false},
      {"[", "{", false},
      {"\xC1", "\xE1", false},
      // Other letters keep their case.
      {"Ä", "ä", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(equals_ignoring_ascii_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(equals_ignoring_ascii_case(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
}

// Full mappings, not one code point for one; bytes that are not UTF-8 become
// U+FFFD.
TEST(TextCase, FullUnicodeCase) {
  struct Case {
    std::string_view text, lower, upper;
  };
  const Case cases[] = {
      {"Models/STAGING", "models/staging", "MODELS/STAGING"},
      {"ÄÖÜ/été", "äöü/été", "ÄÖÜ/ÉTÉ"},
      {"İ", "i\u0307", "İ"},
      {"ΟΔΟΣ", "οδος", "ΟΔΟΣ"},
      {"straße ſ", "straße ſ", "STRASSE S"},
      {"a\xff", "a\uFFFD", "A\uFFFD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_lower_unicode(c.text), c.lower) << c.text;
    EXPECT_EQ(to_upper_unicode(c.text), c.upper) << c.text;
  }
}

}  // namespace
}  // namespace vorn
