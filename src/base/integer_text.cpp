/*
 * Writes the decimal digits of a 128-bit unsigned value. Values that fit in 64 bits go through
 * std::to_chars; larger ones are built in a local buffer and then copied to the destination.
 */
#include "base/integer_text.hpp"

#include <charconv>
#include <cstdint>
#include <cstring>

namespace vorn {

char* format_u128(char* dst, unsigned __int128 value) {
  if (value <= UINT64_MAX) {
    return std::to_chars(dst, dst + kU128Digits, static_cast<std::uint64_t>(value)).ptr;
  }
  // Digits come out least significant first, so the buffer is filled from its end backwards.
  char digits[kU128Digits];
  char* p = digits + sizeof digits;
  while (value != 0) {
    *--p = static_cast<char>('0' + static_cast<int>(value % 10));
    value /= 10;
  }
  const std::size_t n = static_cast<std::size_t>(digits + sizeof digits - p);
  std::memcpy(dst, p, n);
  return dst + n;
}

std::string u128_text(unsigned __int128 value) {
  char digits[kU128Digits];
  return std::string(digits, format_u128(digits, value));
}

}  // namespace vorn
