/*
 * Turns styled report pieces into terminal text and decides whether colour is used. style_prefix
 * builds one SGR escape from a Style's flags and foreground colour, and render puts a piece's
 * text, escaped as its kind requires, between that prefix and kStyleReset. The standard-output
 * switch is decided lazily from the environment and cached in g_color, where set_color_enabled can
 * replace it; standard error has a separate decision, fixed on first use.
 */
#include "base/style.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "base/escape.hpp"

namespace vorn {

namespace {

// SGR foreground codes: 30 to 37 for the eight basic colours, 90 to 97 for the bright ones, and 0
// for Default or any value outside the enum.
int color_code(Color c) {
  switch (c) {
    case Color::Default:
      return 0;
    case Color::Black:
      return 30;
    case Color::Red:
      return 31;
    case Color::Green:
      return 32;
    case Color::Yellow:
      return 33;
    case Color::Blue:
      return 34;
    case Color::Magenta:
      return 35;
    case Color::Cyan:
      return 36;
    case Color::White:
      return 37;
    case Color::BrightBlack:
      return 90;
    case Color::BrightRed:
      return 91;
    case Color::BrightGreen:
      return 92;
    case Color::BrightYellow:
      return 93;
    case Color::BrightBlue:
      return 94;
    case Color::BrightMagenta:
      return 95;
    case Color::BrightCyan:
      return 96;
    case Color::BrightWhite:
      return 97;
  }
  return 0;
}

// -1 undecided, 0 off, 1 on.
std::atomic<int> g_color{-1};

}  // namespace

std::string style_prefix(const Style& style) {
  if (style.plain()) return {};
  std::string s = "\x1b[";
  // Codes after the first are joined with ';'. A size above 2 means a code already follows
  // "\x1b[", so bold, underline and Red give "\x1b[1;4;31m".
  auto add = [&](int code) {
    if (s.size() > 2) s += ';';
    s += std::to_string(code);
  };
  if (style.bold) add(1);
  if (style.dimmed) add(2);
  if (style.underline) add(4);
  if (style.fg != Color::Default) add(color_code(style.fg));
  s += 'm';
  return s;
}

namespace {

void append_text(std::string& out, const Styled& piece) {
  switch (piece.kind) {
    case PieceText::Own:
      out += piece.text;
      return;
    case PieceText::Line:
      append_escaped(out, piece.text);
      return;
    case PieceText::Lines:
      append_escaped(out, piece.text, KeptControls::TabAndLineBreaks);
      return;
  }
}

}  // namespace

void render(std::string& out, const Styled& piece, bool color) {
  // The text is escaped before it is styled: the style's own escape
  // sequences are the only ones that reach the terminal.
  if (!color || piece.style.plain()) {
    append_text(out, piece);
    return;
  }
  out += style_prefix(piece.style);
  append_text(out, piece);
  out += kStyleReset;
}

// The order sets precedence: a forcing CLICOLOR_FORCE beats NO_COLOR, which beats CLICOLOR=0. Only
// "0" counts as off for the two CLICOLOR variables, so an empty CLICOLOR_FORCE forces colour.
bool decide_color(const char* clicolor_force, const char* no_color, const char* clicolor,
                  bool stdout_is_terminal) {
  if (clicolor_force != nullptr && std::strcmp(clicolor_force, "0") != 0) return true;
  // An empty NO_COLOR counts as unset, as the convention has it.
  if (no_color != nullptr && no_color[0] != '\0') return false;
  if (clicolor != nullptr && std::strcmp(clicolor, "0") == 0) return false;
  return stdout_is_terminal;
}

bool color_enabled() {
  int v = g_color.load(std::memory_order_relaxed);
  // A value already stored, including one from set_color_enabled, is kept and the environment is
  // not read.
  if (v < 0) {
    v = decide_color(std::getenv("CLICOLOR_FORCE"), std::getenv("NO_COLOR"),
                     std::getenv("CLICOLOR"), isatty(STDOUT_FILENO) == 1)
            ? 1
            : 0;
    g_color.store(v, std::memory_order_relaxed);
  }
  return v == 1;
}

bool stderr_color_enabled() {
  // As a function-local static, this is decided only once, and set_color_enabled never changes it.
  static const bool on = decide_color(std::getenv("CLICOLOR_FORCE"), std::getenv("NO_COLOR"),
                                      std::getenv("CLICOLOR"), isatty(STDERR_FILENO) == 1);
  return on;
}

void set_color_enabled(bool on) {
  g_color.store(on ? 1 : 0, std::memory_order_relaxed);
}

}  // namespace vorn
