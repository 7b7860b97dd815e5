/*
 * Produces version-4 UUID text: new_uuid_v4 fills 16 bytes from getrandom, then uuid_v4_from_bytes
 * sets the version and variant bits and writes the bytes as lower-case hex.
 */
#include "connector/uuid.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstddef>

namespace vorn::connector {

std::string uuid_v4_from_bytes(std::array<std::uint8_t, 16> bytes) {
  // Version nibble 4, so 0xFF becomes 0x4F; the next byte changed gets variant bits 10, so 0xFF
  // becomes 0xBF.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return text;
}

Result<std::string> new_uuid_v4() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // A short read resumes at the filled offset; an interrupted call simply retries.
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail("could not retrieve random bytes for uuid: {}", os_error_text(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  return uuid_v4_from_bytes(bytes);
}

}  // namespace vorn::connector
