/*
 * Replaces non-overlapping occurrences by building a new string and swapping it in, so inserted
 * text is never searched again.
 */
#include "compiler/replace_text.hpp"

namespace vorn {

bool replace_text(std::string& text, std::string_view from, std::string_view to,
                  std::size_t start) {
  // An empty `from` replaces nothing and returns false.
  std::size_t at = from.empty() ? std::string::npos : text.find(from, start);
  if (at == std::string::npos) return false;
  std::string out;
  out.reserve(text.size() + (to.size() > from.size() ? to.size() - from.size() : 0));
  std::size_t last = 0;
  while (at != std::string::npos) {
    out.append(text, last, at - last);
    out.append(to);
    last = at + from.size();
    at = text.find(from, last);
  }
  out.append(text, last, std::string::npos);
  text = std::move(out);
  return true;
}

}  // namespace vorn
