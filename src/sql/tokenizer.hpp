#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "sql/token.hpp"

namespace vorn::sql {

// What the tokenizer or the parser could not read, with the place in words
// ("Unterminated string literal at line 2, column 9").
struct ParseError {
  std::string message;
  bool operator==(const ParseError&) const = default;
};

template <typename T>
using ParseResult = std::expected<T, ParseError>;

// The tokens of `sql`, comments and white space left out, ending with one
// End token. Quoted strings take a backslash as an escape when the text
// reads that way; a text that only reads without (a Windows path in a
// standard string, 'C:\') is read again with backslashes as plain
// characters. Unknown characters become one-byte operators: only the
// parser decides what is wrong with them.
ParseResult<std::vector<Token>> tokenize(std::string_view sql);

}  // namespace vorn::sql
