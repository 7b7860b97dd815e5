/*
 * Decides how a name is written into SQL. Names made only of ASCII letters, digits and "_" are
 * written bare: quote_identifier upper-cases them, while quote_reference_part keeps them
 * unchanged. Any other name is wrapped in double quotes.
 */
#include "compiler/identifiers.hpp"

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
    // Each embedded double quote is written twice, so a"b becomes "a""b".
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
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

}  // namespace vorn
