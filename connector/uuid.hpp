#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "base/error.hpp"

namespace vorn::connector {

// A random UUID of version 4: 122 bits from the system's random source, the
// version nibble 4 and the variant bits 10, written as 36 characters of
// lower-case hexadecimal digits in groups of 8, 4, 4, 4 and 12.
Result<std::string> new_uuid_v4();

// The text form of a version-4 UUID made from these 16 random bytes.
std::string uuid_v4_from_bytes(std::array<std::uint8_t, 16> bytes);

}  // namespace vorn::connector
