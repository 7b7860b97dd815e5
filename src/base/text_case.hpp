#pragma once

#include <string>
#include <string_view>

namespace vorn {

// ASCII case: only the letters A to Z and a to z change; every other byte,
// those of other letters included, stays as it is. For keywords, header
// names, URL parts and warehouse identifiers, whose case rules are ASCII.

constexpr char to_lower_ascii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char to_upper_ascii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string to_lower_ascii(std::string_view text);
std::string to_upper_ascii(std::string_view text);

// Whether `a` and `b` are the same text once their ASCII letters are in one
// case.
constexpr bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (to_lower_ascii(a[i]) != to_lower_ascii(b[i])) return false;
  }
  return true;
}

// `text` with the full Unicode lower-case mapping, independent of any
// language (so "İ" becomes "i̇" and a final "Σ" becomes "ς"). Byte sequences
// that are not valid UTF-8 become U+FFFD.
std::string to_lower_unicode(std::string_view text);

// `text` with the full Unicode upper-case mapping, independent of any
// language (so "ß" becomes "SS" and "ſ" becomes "S"). Byte sequences that
// are not valid UTF-8 become U+FFFD.
std::string to_upper_unicode(std::string_view text);

}  // namespace vorn
