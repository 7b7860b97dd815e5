#include "compiler/identifiers.hpp"

#include <algorithm>

#include "base/text_case.hpp"

namespace vorn {

namespace {

bool is_plain_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string double_quoted(std::string_view identifier) {
  std::string out;
  out.reserve(identifier.size() + 2);
  out.push_back('"');
  for (char c : identifier) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// `"…"` with every double quote inside written twice.
bool is_quoted_identifier(std::string_view text) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
  const std::string_view inside = text.substr(1, text.size() - 2);
  for (std::size_t i = 0; i < inside.size(); ++i) {
    if (inside[i] != '"') continue;
    if (i + 1 == inside.size() || inside[i + 1] != '"') return false;
    ++i;
  }
  return true;
}

}  // namespace

bool is_plain_identifier(std::string_view identifier) {
  for (char c : identifier) {
    if (!is_plain_char(c)) return false;
  }
  return true;
}

std::string quote_identifier(std::string_view identifier) {
  if (!is_plain_identifier(identifier)) return double_quoted(identifier);
  return to_upper_ascii(identifier);
}

std::string quote_reference_part(std::string_view identifier) {
  if (is_plain_identifier(identifier)) return std::string(identifier);
  return double_quoted(identifier);
}

std::string quote_source_part(std::string_view part) {
  const bool bare =
      std::all_of(part.begin(), part.end(), [](char c) { return is_plain_char(c) || c == '$'; });
  if (bare || is_quoted_identifier(part)) return std::string(part);
  return double_quoted(part);
}

}  // namespace vorn
