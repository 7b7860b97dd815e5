#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vorn {

bool is_valid_utf8(std::string_view bytes);

// `bytes` as text: every sequence that is not valid UTF-8 becomes U+FFFD.
std::string to_lossy_utf8(std::string_view bytes);

// Whether `cp` has the Unicode White_Space property.
bool is_unicode_space(char32_t cp);

// `text` (valid UTF-8) without the Unicode white space at both ends.
std::string_view trim_unicode(std::string_view text);

}  // namespace vorn
