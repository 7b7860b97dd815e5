#pragma once

// Decimal text of 128-bit unsigned integers, which std::to_chars does not
// take on every compiler.

#include <cstddef>
#include <string>

namespace vorn {

// At most this many digits.
inline constexpr std::size_t kU128Digits = 39;

// Writes the digits of `value` at `dst` (room for kU128Digits) and returns
// the end.
char* format_u128(char* dst, unsigned __int128 value);

std::string u128_text(unsigned __int128 value);

}  // namespace vorn
