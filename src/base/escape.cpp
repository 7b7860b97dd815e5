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

std::string escape_controls(std::string_view text, KeptControls kept) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (is_c0_or_delete(c)) {
      if (kept == KeptControls::TabAndLineFeed && (c == '\t' || c == '\n')) {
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
  return out;
}

}  // namespace vorn
