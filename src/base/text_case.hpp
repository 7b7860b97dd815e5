#pragma once

#include <string>
#include <string_view>

namespace vorn {

// `text` with the full Unicode lower-case mapping, independent of any
// language (so "İ" becomes "i̇" and a final "Σ" becomes "ς"). Byte sequences
// that are not valid UTF-8 become U+FFFD.
std::string to_lower_unicode(std::string_view text);

// `text` with the ASCII letters a to z upper-cased; every other byte, those
// of other letters included, unchanged.
std::string to_upper_ascii(std::string_view text);

// `text` with the full Unicode upper-case mapping, independent of any
// language (so "ß" becomes "SS" and "ſ" becomes "S"). Byte sequences that
// are not valid UTF-8 become U+FFFD.
std::string to_upper_unicode(std::string_view text);

}  // namespace vorn
