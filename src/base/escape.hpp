#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorn {

// The value of a hexadecimal digit (either case), or -1.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Control characters in a text shown to a person (an error, a report line)
// are written in one form everywhere: NUL, tab, line feed and carriage
// return as \0, \t, \n and \r, every other one as \u{…} with its code point
// in lower-case hexadecimal (\u{1b}, \u{7f}, \u{9b}). The controls are C0
// (U+0000 to U+001F), DEL and C1 (U+0080 to U+009F, two bytes in UTF-8):
// any of them can drive a terminal.

// Whether `c` is a C0 control or DEL.
constexpr bool is_c0_or_delete(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}

// The length of the C1 control at `at` in `text` (2), or 0 when none starts
// there.
constexpr std::size_t c1_control_at(std::string_view text, std::size_t at) {
  if (static_cast<unsigned char>(text[at]) != 0xC2 || at + 1 >= text.size()) return 0;
  const auto next = static_cast<unsigned char>(text[at + 1]);
  return next >= 0x80 && next <= 0x9F ? 2 : 0;
}

// Appends the escape of the control character `code` (a C0 control, DEL or
// a C1 code point).
void append_control_escape(std::string& out, char32_t code);

// Which controls an escaped text keeps as they are.
enum class KeptControls {
  None,
  // Tab and line feed: a service's multi-line message stays readable.
  TabAndLineFeed,
  // Tab, line feed and a carriage return just before a line feed: a text of
  // several lines from a project file (a description, SQL) is shown with
  // its lines, whichever line ends the file has. A line break cannot move
  // the cursor back over what was written.
  TabAndLineBreaks,
};

// The length of the longest start of `text` that holds no control to
// escape: `text.size()` when there is nothing to escape.
std::size_t unescaped_length(std::string_view text, KeptControls kept = KeptControls::None);

// Appends `text` to `out` with its control characters escaped; every other
// byte as it is. A text without controls is appended as it is, in one piece.
void append_escaped(std::string& out, std::string_view text,
                    KeptControls kept = KeptControls::None);

// `text` with its control characters escaped; every other byte as it is.
std::string escape_controls(std::string_view text, KeptControls kept = KeptControls::None);

}  // namespace vorn
