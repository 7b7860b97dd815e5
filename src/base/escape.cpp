/*
 * Escapes the control characters of a text meant for display. unescaped_length finds the first
 * byte that needs escaping, and append_escaped copies everything before it in one piece. From that
 * point, append_escaped walks the text byte by byte: it keeps the controls that the KeptControls
 * choice allows and writes every other control through append_control_escape. escape_controls is
 * append_escaped into a fresh string.
 */
#include "base/escape.hpp"

#include <fmt/format.h>

#include <iterator>

namespace vorn {

void append_control_escape(std::string& out, char32_t code) {
  switch (code) {
    case 0:
      out += "\\0";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    default:
      fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<unsigned>(code));
  }
}

namespace {

// Whether the control byte at `at` in `text` stays as it is.
bool kept_as_is(std::string_view text, std::size_t at, KeptControls kept) {
  const char c = text[at];
  switch (kept) {
    case KeptControls::None:
      return false;
    case KeptControls::TabAndLineFeed:
      return c == '\t' || c == '\n';
    case KeptControls::TabAndLineBreaks:
      // A carriage return is kept only when a line feed follows it, so a lone one, including one
      // at the very end of the text, is escaped.
      return c == '\t' || c == '\n' || (c == '\r' && at + 1 < text.size() && text[at + 1] == '\n');
  }
  return false;
}

}  // namespace

std::size_t unescaped_length(std::string_view text, KeptControls kept) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Every byte from 0x20 on but DEL and 0xC2 (the first byte of a C1
    // control) is shown as it is: one test for the common bytes.
    if (c >= 0x20 && c != 0x7F && c != 0xC2) continue;
    if (is_c0_or_delete(c)) {
      if (!kept_as_is(text, i, kept)) return i;
    } else if (c1_control_at(text, i) != 0) {
      return i;
    }
  }
  return text.size();
}

void append_escaped(std::string& out, std::string_view text, KeptControls kept) {
  std::size_t clean = unescaped_length(text, kept);
  if (clean == text.size()) {
    out.append(text);
    return;
  }
  // The eight extra bytes give room for a few escapes, each longer than the byte it replaces.
  out.reserve(out.size() + text.size() + 8);
  out.append(text.substr(0, clean));
  for (std::size_t i = clean; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (is_c0_or_delete(c)) {
      if (kept_as_is(text, i, kept)) {
        out.push_back(static_cast<char>(c));
      } else {
        append_control_escape(out, c);
      }
    } else if (c1_control_at(text, i) != 0) {
      append_control_escape(out, static_cast<unsigned char>(text[++i]));
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
}

std::string escape_controls(std::string_view text, KeptControls kept) {
  std::string out;
  append_escaped(out, text, kept);
  return out;
}

}  // namespace vorn
