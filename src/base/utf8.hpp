#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vorn {

bool is_valid_utf8(std::string_view bytes);

// The length of the longest start of `bytes` that is valid UTF-8: the
// offset of the first invalid sequence, or `bytes.size()`.
std::size_t valid_utf8_length(std::string_view bytes);

// Bytes known to be valid UTF-8. Only a check makes one (or a `Utf8String`,
// which was checked when it was made), so a function that takes one may skip
// the check: the regex searches and the template scan do.
class Utf8View {
 public:
  constexpr Utf8View() = default;

  // `bytes`, when they are valid UTF-8.
  static std::optional<Utf8View> check(std::string_view bytes);

  constexpr std::string_view text() const { return text_; }
  constexpr operator std::string_view() const { return text_; }
  constexpr std::size_t size() const { return text_.size(); }
  constexpr bool empty() const { return text_.empty(); }

  // The bytes from `pos`, at most `count` of them, when both ends fall
  // between characters; nullopt for a piece cut inside a character (or
  // `pos` beyond the end).
  std::optional<Utf8View> substr(std::size_t pos, std::size_t count = std::string_view::npos) const;

 private:
  friend class Utf8String;
  explicit constexpr Utf8View(std::string_view text) : text_(text) {}
  std::string_view text_;
};

// Owned text known to be valid UTF-8: a file's text carries its check along
// with it this way.
class Utf8String {
 public:
  Utf8String() = default;
  explicit Utf8String(Utf8View text) : text_(text.text()) {}

  // `bytes`, when they are valid UTF-8.
  static std::optional<Utf8String> check(std::string bytes);
  // `bytes` with every sequence that is not valid UTF-8 replaced by U+FFFD.
  static Utf8String lossy(std::string_view bytes);

  Utf8View view() const { return Utf8View(text_); }
  const std::string& str() const { return text_; }
  // The text itself, for keeping it as a plain string.
  std::string release() && { return std::exchange(text_, {}); }

 private:
  explicit Utf8String(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// `bytes` as text: every sequence that is not valid UTF-8 becomes U+FFFD.
std::string to_lossy_utf8(std::string_view bytes);

// Whether `cp` has the Unicode White_Space property.
bool is_unicode_space(char32_t cp);

// `text` (valid UTF-8) without the Unicode white space at both ends.
std::string_view trim_unicode(std::string_view text);
Utf8View trim_unicode(Utf8View text);

}  // namespace vorn
