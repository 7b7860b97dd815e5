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

// Reads the tokens of a text one at a time, comments and white space left
// out, so that a reader that stops at an early error, or keeps only some of
// the tokens, never pays for the rest. Unknown characters become one-byte
// operators: only the parser decides what is wrong with them.
class Lexer {
 public:
  // `backslash_escapes`: whether a backslash escapes the next character of
  // a standard string ('a\'b').
  Lexer(std::string_view sql, bool backslash_escapes);

  // The next token, or false with error() once the text cannot be read on.
  // After the last token come End tokens at the end of the text, each call.
  bool next(Token& token);
  // Up to `count` more tokens appended to `out`, ending after End; false
  // with error() when a token cannot be read (those before it appended).
  bool next_batch(std::vector<Token>& out, std::size_t count);

  const ParseError& error() const { return error_; }
  // Where the token that could not be read starts.
  std::size_t error_offset() const { return error_offset_; }
  // Whether a backslash has escaped a character of a standard string so
  // far: only then may the text read without escapes give other tokens.
  bool escaped_backslash() const { return escaped_backslash_; }

 private:
  bool read(Token& out);
  bool skip_blanks();
  bool read_word(Token& out, std::size_t start);
  bool read_number(Token& out, std::size_t start);
  bool read_dollar(Token& out, std::size_t start);
  bool read_symbol(Token& out, std::size_t start, char c, char next);
  bool fail(ParseError error, std::size_t offset);
  bool fail_at(std::string_view what, std::size_t offset);
  bool emit(Token& out, TokenKind kind, std::size_t begin, Keyword keyword = Keyword::None);
  std::size_t skip_quoted(std::size_t open, char quote, bool escapes);
  bool follows_name() const;

  std::string_view sql_;
  bool backslash_escapes_;
  std::size_t pos_ = 0;
  Token last_;  // the last token read, for "t.1" against ".1"
  bool failed_ = false;
  bool escaped_backslash_ = false;
  ParseError error_;
  std::size_t error_offset_ = 0;
};

// The tokens of `sql`, comments and white space left out, ending with one
// End token. Quoted strings take a backslash as an escape when the text
// reads that way; a text that only reads without (a Windows path in a
// standard string, 'C:\') is read again with backslashes as plain
// characters. Unknown characters become one-byte operators: only the
// parser decides what is wrong with them.
ParseResult<std::vector<Token>> tokenize(std::string_view sql);

}  // namespace vorn::sql
