#include "base/utf8.hpp"

namespace vorn {

namespace {

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when the bytes
// there do not form one (overlong forms, surrogates and values beyond
// U+10FFFF are invalid).
std::size_t valid_sequence(std::string_view s, char32_t* cp = nullptr) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  if (c < 0x80) {
    if (cp) *cp = c;
    return 1;
  }
  std::size_t len;
  char32_t value;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    value = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    value = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    value = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < len) {
    // Only a prefix is there; it is invalid as a whole.
    return 0;
  }
  for (std::size_t i = 1; i < len; ++i) {
    const unsigned char t = b(i);
    if (i == 1 ? (t < lo || t > hi) : (t < 0x80 || t > 0xBF)) return 0;
    value = (value << 6) | (t & 0x3F);
  }
  if (cp) *cp = value;
  return len;
}

// How many bytes of an invalid sequence one U+FFFD replaces: the longest
// prefix of a valid sequence, at least one byte.
std::size_t invalid_prefix(std::string_view s) {
  const unsigned char c = static_cast<unsigned char>(s[0]);
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  std::size_t i = 1;
  for (; i < len && i < s.size(); ++i) {
    const unsigned char t = static_cast<unsigned char>(s[i]);
    if (i == 1 ? (t < lo || t > hi) : (t < 0x80 || t > 0xBF)) break;
  }
  return i;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  return valid_utf8_length(bytes) == bytes.size();
}

std::size_t valid_utf8_length(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Fast path over ASCII.
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t n = valid_sequence(bytes.substr(i));
    if (n == 0) return i;
    i += n;
  }
  return i;
}

namespace {

// `bytes` (not valid UTF-8) with each invalid sequence replaced by U+FFFD.
std::string repaired_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t n = valid_sequence(bytes.substr(i));
    if (n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      i += invalid_prefix(bytes.substr(i));
    }
  }
  return out;
}

bool starts_character(std::string_view s, std::size_t i) {
  return i == s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}

}  // namespace

std::string to_lossy_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  return repaired_utf8(bytes);
}

std::optional<Utf8View> Utf8View::check(std::string_view bytes) {
  if (!is_valid_utf8(bytes)) return std::nullopt;
  return Utf8View(bytes);
}

// A piece of valid UTF-8 whose ends are character boundaries is valid UTF-8
// itself; in valid text a byte starts a character unless it is 10xxxxxx.
std::optional<Utf8View> Utf8View::substr(std::size_t pos, std::size_t count) const {
  if (pos > text_.size()) return std::nullopt;
  const std::string_view piece = text_.substr(pos, count);
  if (!starts_character(text_, pos) || !starts_character(text_, pos + piece.size())) {
    return std::nullopt;
  }
  return Utf8View(piece);
}

std::optional<Utf8String> Utf8String::check(std::string bytes) {
  if (!is_valid_utf8(bytes)) return std::nullopt;
  return Utf8String(std::move(bytes));
}

Utf8String Utf8String::lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return Utf8String(std::string(bytes));
  return Utf8String(repaired_utf8(bytes));
}

bool is_unicode_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

std::string_view trim_unicode(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    char32_t cp = 0;
    const std::size_t n = valid_sequence(text.substr(start), &cp);
    if (n == 0 || !is_unicode_space(cp)) break;
    start += n;
  }
  std::size_t end = text.size();
  while (end > start) {
    // Step back to the first byte of the last character.
    std::size_t begin = end - 1;
    while (begin > start && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) --begin;
    char32_t cp = 0;
    const std::size_t n = valid_sequence(text.substr(begin, end - begin), &cp);
    if (n != end - begin || !is_unicode_space(cp)) break;
    end = begin;
  }
  return text.substr(start, end - start);
}

Utf8View trim_unicode(Utf8View text) {
  // White space is whole characters, so what is left starts and ends on
  // character boundaries.
  const std::string_view trimmed = trim_unicode(text.text());
  return *text.substr(static_cast<std::size_t>(trimmed.data() - text.text().data()),
                      trimmed.size());
}

}  // namespace vorn
