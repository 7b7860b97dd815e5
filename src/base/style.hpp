#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorn {

enum class Color : std::uint8_t {
  Default,
  Black,
  Red,
  Green,
  Yellow,
  Blue,
  Magenta,
  Cyan,
  White,
  BrightBlack,
  BrightRed,
  BrightGreen,
  BrightYellow,
  BrightBlue,
  BrightMagenta,
  BrightCyan,
  BrightWhite,
};

struct Style {
  Color fg = Color::Default;
  bool bold = false;
  bool dimmed = false;
  bool underline = false;

  bool plain() const { return fg == Color::Default && !bold && !dimmed && !underline; }
  bool operator==(const Style&) const = default;
};

// Where the text of a piece comes from, which decides how its control
// characters are shown (base/escape): a report must not let a name from a
// project file clear the screen, set the window title or forge a line.
enum class PieceText : std::uint8_t {
  // The program's own text, shown as it stands: a literal, or a text built
  // from the program's own words and numbers (marked with `own()`).
  Own,
  // Any other text, such as a name or a path: one line, every control
  // character escaped. What a piece holds unless it says otherwise.
  Line,
  // A text of several lines from outside (a description, SQL, a service's
  // message; marked with `lines()`): tabs and line breaks kept, every other
  // control escaped.
  Lines,
};

// One piece of a report line: a text and how it is shown.
struct Styled {
  std::string text;
  Style style;
  PieceText kind = PieceText::Line;

  Styled bold() && {
    style.bold = true;
    return std::move(*this);
  }
  Styled dimmed() && {
    style.dimmed = true;
    return std::move(*this);
  }
  Styled underline() && {
    style.underline = true;
    return std::move(*this);
  }
  Styled own() && {
    kind = PieceText::Own;
    return std::move(*this);
  }
  Styled lines() && {
    kind = PieceText::Lines;
    return std::move(*this);
  }
};

// A piece of the program's own text, written as a literal.
template <std::size_t N>
Styled paint(const char (&text)[N], Color fg = Color::Default) {
  return Styled{std::string(text), Style{fg}, PieceText::Own};
}
// A piece of any other text (a name, a path): on one line.
inline Styled paint(std::string text, Color fg = Color::Default) {
  return Styled{std::move(text), Style{fg}, PieceText::Line};
}
template <std::size_t N>
Styled dim(const char (&text)[N]) {
  return paint(text).dimmed();
}
inline Styled dim(std::string text) {
  return paint(std::move(text)).dimmed();
}

// The escape sequence that starts `style` ("" for a plain style), and the one
// that ends it.
std::string style_prefix(const Style& style);
inline constexpr std::string_view kStyleReset = "\x1b[0m";

// Appends `piece` to `out`: its text with the control characters its kind
// does not keep escaped, inside the style's escape sequences when `color`
// is on.
void render(std::string& out, const Styled& piece, bool color);

// The process-wide colour switch. Decided once, on first use:
// CLICOLOR_FORCE set and not "0" forces colour; else NO_COLOR set and not
// empty turns it off; else CLICOLOR=0 turns it off; else colour exactly when standard output
// is a terminal.
bool color_enabled();

// The decision itself, for tests: the three variables (nullptr when unset)
// and whether standard output is a terminal.
bool decide_color(const char* clicolor_force, const char* no_color, const char* clicolor,
                  bool stdout_is_terminal);

// The same decision for text bound for standard error (usage errors, help
// shown because a command was missing): the variables as above, else colour
// exactly when standard error is a terminal. Decided once, on first use.
bool stderr_color_enabled();

// Overrides the process-wide switch (tests).
void set_color_enabled(bool on);

}  // namespace vorn
