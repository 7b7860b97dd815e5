/*
 * Changes letter case two ways. The ASCII functions map only A to Z and a to z, byte by byte. The
 * Unicode functions send all-ASCII text through that same path; other text is decoded into an ICU
 * string, given the root-locale full mapping, and encoded back to UTF-8.
 */
#include "base/text_case.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace vorn {

namespace {

// Bytes below 0x80 are whole one-byte UTF-8 characters, so for such text the ASCII mapping gives
// the same result as the Unicode one.
bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::string to_lower_unicode(std::string_view text) {
  // Paths and names are nearly always ASCII: skip ICU for them.
  if (is_ascii(text)) return to_lower_ascii(text);
  icu::UnicodeString wide = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  wide.toLower(icu::Locale::getRoot());
  std::string lower;
  wide.toUTF8String(lower);
  return lower;
}

std::string to_lower_ascii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = to_lower_ascii(c);
  return lower;
}

std::string to_upper_ascii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = to_upper_ascii(c);
  return upper;
}

std::string to_upper_unicode(std::string_view text) {
  if (is_ascii(text)) return to_upper_ascii(text);
  icu::UnicodeString wide = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  wide.toUpper(icu::Locale::getRoot());
  std::string upper;
  wide.toUTF8String(upper);
  return upper;
}

}  // namespace vorn
