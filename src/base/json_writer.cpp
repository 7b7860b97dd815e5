#include "base/json_writer.hpp"

#include "base/integer_text.hpp"

#include <unistd.h>

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <variant>

namespace vorn {

namespace {

// 0: byte written as is; otherwise the letter of its short escape, or 'u'.
constexpr std::array<char, 256> kEscape = [] {
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  t['\b'] = 'b';
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\f'] = 'f';
  t['\r'] = 'r';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}();

// One high bit per byte of `w` that needs an escape: below 0x20, a
// quotation mark or a backslash. Bits above the lowest one may be false
// alarms (borrows), but the lowest set bit is always exact.
inline std::uint64_t escape_mask(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t high = 0x8080808080808080ULL;
  const std::uint64_t q = w ^ (ones * '"');
  const std::uint64_t bs = w ^ (ones * '\\');
  return (((w - ones * 0x20) & ~w) | ((q - ones) & ~q) | ((bs - ones) & ~bs)) & high;
}

char* write_escape(char* dst, unsigned char c) {
  static constexpr char hex[] = "0123456789abcdef";
  const char e = kEscape[c];
  *dst++ = '\\';
  if (e == 'u') {
    *dst++ = 'u';
    *dst++ = '0';
    *dst++ = '0';
    *dst++ = hex[c >> 4];
    *dst++ = hex[c & 0xF];
  } else {
    *dst++ = e;
  }
  return dst;
}

// Writes the escaped bytes of [src, src + n) at `dst` and returns the end of
// what was written. Needs room for 6 * n + 8 bytes (blocks of 8 bytes are
// copied whole, past what is kept). No quotes. Eight bytes at a time save as
// fast as sixteen with SSE2 did: the texts of a manifest break every few
// dozen bytes for a line break or a quotation mark.
char* escape_bytes(char* dst, const char* src, std::size_t n) {
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, src + i, 8);
      std::memcpy(dst, &w, 8);
      const std::uint64_t mask = escape_mask(w);
      if (mask == 0) {
        dst += 8;
        i += 8;
        continue;
      }
      const std::size_t k = static_cast<std::size_t>(std::countr_zero(mask)) >> 3;
      dst += k;
      i += k;
      dst = write_escape(dst, static_cast<unsigned char>(src[i++]));
    }
  }
  for (; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(src[i]);
    if (kEscape[c] == 0) {
      *dst++ = static_cast<char>(c);
    } else {
      dst = write_escape(dst, c);
    }
  }
  return dst;
}

// Shortest round-trip text of a finite double at `dst` (room for 32 bytes):
// the shortest digits that read back to the same value, laid out plainly
// for decimal exponents -5 to 15 ("0.0001", "123.5", "1.0") and in
// scientific form otherwise ("1e23", "1e-7", "1.8446744073709552e19").
// Returns the end.
char* format_double(char* dst, double d) {
  char tmp[40];
  const char* end = std::to_chars(tmp, tmp + sizeof tmp, d, std::chars_format::scientific).ptr;
  const char* p = tmp;
  char* out = dst;
  if (*p == '-') {
    *out++ = '-';
    ++p;
  }
  char digits[24];
  int n = 0;
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') digits[n++] = *p;
  }
  int exp = 0;
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exp);
  if (exp >= -5 && exp <= 15) {
    if (exp < 0) {
      *out++ = '0';
      *out++ = '.';
      for (int i = -1; i > exp; --i) *out++ = '0';
      std::memcpy(out, digits, static_cast<std::size_t>(n));
      out += n;
    } else {
      for (int i = 0; i <= exp; ++i) *out++ = i < n ? digits[i] : '0';
      *out++ = '.';
      if (n > exp + 1) {
        std::memcpy(out, digits + exp + 1, static_cast<std::size_t>(n - exp - 1));
        out += n - exp - 1;
      } else {
        *out++ = '0';
      }
    }
    return out;
  }
  *out++ = digits[0];
  if (n > 1) {
    *out++ = '.';
    std::memcpy(out, digits + 1, static_cast<std::size_t>(n - 1));
    out += n - 1;
  }
  *out++ = 'e';
  return std::to_chars(out, out + 8, exp).ptr;
}

char* format_uint(char* dst, std::uint64_t u) {
  return std::to_chars(dst, dst + 20, u).ptr;
}

constexpr std::size_t kChunk = 4096;  // source bytes escaped per room check

using json_detail::kIndent;
using json_detail::kIndentCopy;

}  // namespace

char* json_detail::escape_into(char* dst, const char* src, std::size_t n) {
  return escape_bytes(dst, src, n);
}

void append_json_string(std::string& out, std::string_view text) {
  const std::size_t old = out.size();
  out.resize(old + text.size() * 6 + 10);
  char* p = out.data() + old;
  *p++ = '"';
  p = escape_bytes(p, text.data(), text.size());
  *p++ = '"';
  out.resize(static_cast<std::size_t>(p - out.data()));
}

void append_json_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char tmp[40];
  char* end = format_double(tmp, value);
  out.append(tmp, end);
}

std::string to_json_compact(const JsonValue& value) {
  JsonWriter w(JsonWriter::Style::Compact);
  w.value(value);
  return std::move(w).take();
}

std::string to_json_pretty(const JsonValue& value) {
  JsonWriter w(JsonWriter::Style::Pretty);
  w.value(value);
  return std::move(w).take();
}

JsonWriter::JsonWriter(Style style, std::size_t reserve) : pretty_(style == Style::Pretty) {
  grow(reserve < 256 ? 256 : reserve);
  open_.reserve(32);
}

JsonWriter::JsonWriter(Style style, std::size_t buffer, Sink sink)
    : sink_(std::move(sink)), pretty_(style == Style::Pretty) {
  grow(buffer < 256 ? 256 : buffer);
  open_.reserve(32);
}

bool JsonWriter::flush() {
  if (!sink_) return true;
  if (!sink_failed_ && pos_ > 0) sink_failed_ = !sink_(std::string_view(buf_.data(), pos_));
  pos_ = 0;
  return !sink_failed_;
}

void JsonWriter::grow(std::size_t n) {
  if (sink_ && pos_ > 0) {
    // Streaming: pass on what is there and reuse the room.
    flush();
    if (buf_.size() >= n) return;
  }
  std::size_t size = buf_.size() * 2;
  if (size < pos_ + n) size = pos_ + n;
  // The spare room is written before it is read: no need to clear it.
  buf_.resize_and_overwrite(size, [](char*, std::size_t m) { return m; });
}

JsonWriter::Place JsonWriter::place() const {
  return Place{pretty_ ? Style::Pretty : Style::Compact, open_, after_key_};
}

void JsonWriter::set_place(const Place& place) {
  pretty_ = place.style == Style::Pretty;
  open_ = place.open;
  after_key_ = place.after_key;
}

bool JsonWriter::write_fragment(std::string_view fragment) {
  if (!sink_) {
    write_raw(fragment);
    return true;
  }
  if (!flush()) return false;
  if (!fragment.empty()) sink_failed_ = !sink_(fragment);
  return !sink_failed_;
}

void JsonWriter::clear() {
  pos_ = 0;
  after_key_ = false;
  open_.clear();
}

std::string JsonWriter::take() && {
  buf_.resize(pos_);
  pos_ = 0;
  open_.clear();
  return std::move(buf_);
}

void JsonWriter::newline_indent(std::size_t level) {
  const std::size_t n = 1 + 2 * level;
  if (n <= kIndentCopy) {
    // One fixed-size copy is cheaper than a copy of the exact length.
    ensure(kIndentCopy);
    std::memcpy(buf_.data() + pos_, kIndent.data(), kIndentCopy);
  } else {
    ensure(n);
    char* p = buf_.data() + pos_;
    *p = '\n';
    std::memset(p + 1, ' ', n - 1);
  }
  pos_ += n;
}

void JsonWriter::open(char bracket) {
  char* p = start_value(1);
  *p++ = bracket;
  finish(p);
  open_.push_back(0);
}

void JsonWriter::close(char bracket) {
  const bool had_elements = open_.back() != 0;
  open_.pop_back();
  const std::size_t depth = open_.size();
  if (!had_elements || !pretty_) {
    ensure(1);
    buf_[pos_++] = bracket;
    return;
  }
  if (depth >= kIndentCopy / 2) {
    newline_indent(depth);
    ensure(1);
    buf_[pos_++] = bracket;
    return;
  }
  ensure(kIndentCopy + 1);
  char* p = buf_.data() + pos_;
  std::memcpy(p, kIndent.data(), kIndentCopy);
  p += 1 + 2 * depth;
  *p++ = bracket;
  finish(p);
}

void JsonWriter::begin_object() {
  open('{');
}
void JsonWriter::end_object() {
  close('}');
}
void JsonWriter::begin_array() {
  open('[');
}
void JsonWriter::end_array() {
  close(']');
}

void JsonWriter::write_raw(std::string_view text) {
  ensure(text.size());
  std::memcpy(buf_.data() + pos_, text.data(), text.size());
  pos_ += text.size();
}

void JsonWriter::write_long_string(std::string_view text) {
  const char* src = text.data();
  std::size_t left = text.size();
  ensure(1);
  buf_[pos_++] = '"';
  for (;;) {
    const std::size_t n = left < kChunk ? left : kChunk;
    ensure(9 + 6 * n);
    char* end = escape_bytes(buf_.data() + pos_, src, n);
    pos_ = static_cast<std::size_t>(end - buf_.data());
    src += n;
    left -= n;
    if (left == 0) break;
  }
  buf_[pos_++] = '"';
}

void JsonWriter::value(bool b) {
  char* p = start_value(5);
  std::memcpy(p, b ? "true" : "false", 5);
  finish(p + (b ? 4 : 5));
}

void JsonWriter::null() {
  char* p = start_value(4);
  std::memcpy(p, "null", 4);
  finish(p + 4);
}

void JsonWriter::value(std::int64_t i) {
  char* p = start_value(21);
  if (i < 0) {
    *p++ = '-';
    finish(format_uint(p, ~static_cast<std::uint64_t>(i) + 1));
  } else {
    finish(format_uint(p, static_cast<std::uint64_t>(i)));
  }
}

void JsonWriter::value(std::uint64_t u) {
  finish(format_uint(start_value(20), u));
}

void JsonWriter::value(unsigned __int128 u) {
  finish(format_u128(start_value(kU128Digits), u));
}

void JsonWriter::value(double d) {
  if (!std::isfinite(d)) {
    null();
    return;
  }
  finish(format_double(start_value(40), d));
}

void JsonWriter::value(const std::optional<std::string>& text) {
  if (text)
    value(std::string_view(*text));
  else
    null();
}

void JsonWriter::value(const std::vector<std::string>& list) {
  begin_array();
  for (const std::string& s : list) value(std::string_view(s));
  end_array();
}

void JsonWriter::value(const JsonValue& v) {
  write_value_tree(v);
}

void JsonWriter::write_value_tree(const JsonValue& v) {
  std::visit(
      [this](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          null();
        } else if constexpr (std::is_same_v<T, JsonValue::Array>) {
          begin_array();
          for (const JsonValue& e : x) write_value_tree(e);
          end_array();
        } else if constexpr (std::is_same_v<T, JsonValue::Object>) {
          begin_object();
          for (const auto& [k, e] : x) {
            key(k);
            write_value_tree(e);
          }
          end_object();
        } else if constexpr (std::is_same_v<T, std::string>) {
          value(std::string_view(x));
        } else {
          value(x);
        }
      },
      v.storage());
}

}  // namespace vorn
