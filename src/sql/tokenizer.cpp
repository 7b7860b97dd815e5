#include "sql/tokenizer.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "base/text_case.hpp"

namespace vorn::sql {

namespace {

enum CharClass : std::uint8_t {
  kOther = 0,
  kSpace = 1,
  kWordStart = 2,  // letters, "_", bytes of non-ASCII characters
  kWordPart = 4,   // kWordStart, digits, "$"
  kDigit = 8,
};

constexpr std::array<std::uint8_t, 256> make_classes() {
  std::array<std::uint8_t, 256> t{};
  for (int c : {' ', '\t', '\n', '\r', '\f', '\v'}) t[c] = kSpace;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = kWordStart | kWordPart;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = kWordStart | kWordPart;
  for (int c = 0x80; c <= 0xff; ++c) t[c] = kWordStart | kWordPart;
  t['_'] = kWordStart | kWordPart;
  for (int c = '0'; c <= '9'; ++c) t[c] = kWordPart | kDigit;
  t['$'] = kWordPart;
  return t;
}
constexpr std::array<std::uint8_t, 256> kClasses = make_classes();

inline std::uint8_t cls(char c) {
  return kClasses[static_cast<unsigned char>(c)];
}

// Keyword table: open addressing over a hash of the lower-cased word.
struct KeywordTable {
  static constexpr std::size_t kSize = 512;
  static constexpr std::size_t kMaxLength = 24;
  struct Slot {
    char text[kMaxLength] = {};
    std::uint8_t length = 0;
    Keyword keyword = Keyword::None;
  };
  std::array<Slot, kSize> slots{};

  static std::size_t hash(const char* s, std::size_t n) {
    std::uint32_t h = 2166136261u;
    for (std::size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(s[i])) * 16777619u;
    return h & (kSize - 1);
  }

  KeywordTable() {
    struct Entry {
      const char* name;
      Keyword keyword;
    };
    static constexpr Entry entries[] = {
#define VORN_SQL_KEYWORD_ENTRY(name) {#name, Keyword::name},
        VORN_SQL_KEYWORDS(VORN_SQL_KEYWORD_ENTRY)
#undef VORN_SQL_KEYWORD_ENTRY
    };
    for (const Entry& e : entries) {
      char lowered[kMaxLength];
      std::size_t n = std::strlen(e.name);
      if (e.name[n - 1] == '_') --n;
      for (std::size_t i = 0; i < n; ++i) lowered[i] = to_lower_ascii(e.name[i]);
      std::size_t at = hash(lowered, n);
      while (slots[at].length != 0) at = (at + 1) & (kSize - 1);
      std::memcpy(slots[at].text, lowered, n);
      slots[at].length = static_cast<std::uint8_t>(n);
      slots[at].keyword = e.keyword;
    }
  }

  Keyword find(std::string_view word) const {
    if (word.size() < 2 || word.size() > kMaxLength) return Keyword::None;
    char lowered[kMaxLength];
    for (std::size_t i = 0; i < word.size(); ++i) lowered[i] = to_lower_ascii(word[i]);
    for (std::size_t at = hash(lowered, word.size());; at = (at + 1) & (kSize - 1)) {
      const Slot& s = slots[at];
      if (s.length == 0) return Keyword::None;
      if (s.length == word.size() && std::memcmp(s.text, lowered, word.size()) == 0) {
        return s.keyword;
      }
    }
  }
};

const KeywordTable& keyword_table() {
  static const KeywordTable table;
  return table;
}

// Operators of more than one character, longest first within a first byte.
// ">>" is read as two tokens: it closes two type parameter lists
// (ARRAY<MAP<a, b>>) as often as it shifts, and the parser joins two
// adjacent ">" where they shift.
constexpr std::string_view kLongOperators[] = {
    "::", ":=", "||", "=>",  "==", "->>", "->",  "<=>", "<=", ">=", "<>",
    "<<", "<@", "!=", "!~*", "!~", "~*",  "#>>", "#>",  "@>", "&&",
};

// What a letter prefix before a quote makes of the string: N'..', E'..',
// X'..', B'..', U'..', r'..' and pairs of them.
struct StringPrefix {
  bool known = true;     // every letter is one of those
  bool raw = false;      // r: a backslash is a plain character
  bool escaped = false;  // e: a backslash escapes, however the text is read
};

StringPrefix string_prefix(std::string_view letters) {
  StringPrefix prefix;
  for (char p : letters) {
    switch (to_lower_ascii(p)) {
      case 'n':
      case 'x':
      case 'b':
      case 'u':
        break;
      case 'e':
        prefix.escaped = true;
        break;
      case 'r':
        prefix.raw = true;
        break;
      default:
        prefix.known = false;
    }
  }
  return prefix;
}

// The kind of a character that is a token by itself; Operator for the rest.
constexpr TokenKind punctuation_kind(char c) {
  switch (c) {
    case '?':
      return TokenKind::Parameter;
    case '(':
      return TokenKind::LParen;
    case ')':
      return TokenKind::RParen;
    case '[':
      return TokenKind::LBracket;
    case ']':
      return TokenKind::RBracket;
    case '{':
      return TokenKind::LBrace;
    case '}':
      return TokenKind::RBrace;
    case ',':
      return TokenKind::Comma;
    case ';':
      return TokenKind::Semicolon;
    case '.':
      return TokenKind::Dot;
    default:
      return TokenKind::Operator;
  }
}

}  // namespace

Lexer::Lexer(std::string_view sql, bool backslash_escapes)
    : sql_(sql), backslash_escapes_(backslash_escapes) {
  if (sql.size() >= std::numeric_limits<std::uint32_t>::max()) {
    fail(ParseError{"SQL text is larger than 4 GiB"}, 0);
  }
}

bool Lexer::fail(ParseError error, std::size_t offset) {
  error_ = std::move(error);
  error_offset_ = offset;
  failed_ = true;
  return false;
}

bool Lexer::fail_at(std::string_view what, std::size_t offset) {
  return fail(ParseError{fmt::format("{} at {}", what, position_text(sql_, offset))}, offset);
}

bool Lexer::emit(Token& out, TokenKind kind, std::size_t begin, Keyword keyword) {
  out = Token{static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(pos_), kind, keyword};
  last_ = out;
  return true;
}

// Past the closing quote of a quoted text opened at `open`, or npos.
std::size_t Lexer::skip_quoted(std::size_t open, char quote, bool escapes) {
  std::size_t i = open + 1;
  const std::size_t n = sql_.size();
  while (true) {
    // Find the next quote (or backslash, when they escape).
    std::size_t j = i;
    if (escapes) {
      while (j < n && sql_[j] != quote && sql_[j] != '\\') ++j;
    } else {
      const void* hit = std::memchr(sql_.data() + i, quote, n - i);
      j = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - sql_.data()) : n;
    }
    if (j >= n) return std::string_view::npos;
    if (sql_[j] == '\\') {
      escaped_backslash_ = true;
      i = j + 2;
      if (i > n) return std::string_view::npos;
      continue;
    }
    if (j + 1 < n && sql_[j + 1] == quote) {  // doubled quote
      i = j + 2;
      continue;
    }
    return j + 1;
  }
}

// Whether the last token ends right here and names something, so that a
// "." after it is member access (t.1) rather than the start of a number.
bool Lexer::follows_name() const {
  if (last_.end != pos_ || last_.kind == TokenKind::End) return false;
  return last_.kind == TokenKind::Word || last_.kind == TokenKind::QuotedName ||
         last_.kind == TokenKind::RParen || last_.kind == TokenKind::RBracket;
}

// The steps of read() below are forced inline: they run once a token, and a
// call each would cost the batch loop its speed.

// Past white space and comments; false when a block comment never closes.
[[gnu::always_inline]] inline bool Lexer::skip_blanks() {
  const std::string_view sql = sql_;
  const std::size_t n = sql.size();
  while (true) {
    while (pos_ < n && (cls(sql[pos_]) & kSpace)) ++pos_;
    if (pos_ + 1 >= n) return true;
    const char c = sql[pos_];
    const char next = sql[pos_ + 1];
    if ((c == '-' && next == '-') || (c == '/' && next == '/')) {
      const void* nl = std::memchr(sql.data() + pos_, '\n', n - pos_);
      pos_ = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - sql.data()) + 1 : n;
    } else if (c == '/' && next == '*') {
      std::size_t close = sql.find("*/", pos_ + 2);
      if (close == std::string_view::npos) return fail_at("Unterminated block comment", pos_);
      pos_ = close + 2;
    } else {
      return true;
    }
  }
}

// A word, or a string behind a letter prefix (N'..').
[[gnu::always_inline]] inline bool Lexer::read_word(Token& out, std::size_t start) {
  const std::string_view sql = sql_;
  const std::size_t n = sql.size();
  ++pos_;
  while (pos_ < n && (cls(sql[pos_]) & kWordPart)) ++pos_;
  if (pos_ < n && sql[pos_] == '\'' && pos_ - start <= 2) {
    const StringPrefix prefix = string_prefix(sql.substr(start, pos_ - start));
    if (prefix.known) {
      // E'..' escapes however the text is read: only a standard
      // string's backslash can read two ways.
      const bool was_escaped = escaped_backslash_;
      std::size_t close =
          skip_quoted(pos_, '\'', !prefix.raw && (prefix.escaped || backslash_escapes_));
      if (prefix.escaped) escaped_backslash_ = was_escaped;
      if (close == std::string_view::npos) return fail_at("Unterminated string literal", start);
      pos_ = close;
      return emit(out, TokenKind::String, start);
    }
  }
  // No keyword ends in a digit: most generated names skip the lookup.
  const bool may_be_keyword = !(cls(sql[pos_ - 1]) & kDigit);
  return emit(
      out, TokenKind::Word, start,
      may_be_keyword ? keyword_table().find(sql.substr(start, pos_ - start)) : Keyword::None);
}

// 12, 1.5, .5, 1e-3, 0xFF.
[[gnu::always_inline]] inline bool Lexer::read_number(Token& out, std::size_t start) {
  const std::string_view sql = sql_;
  const std::size_t n = sql.size();
  if (sql[pos_] == '0' && pos_ + 1 < n && (sql[pos_ + 1] == 'x' || sql[pos_ + 1] == 'X')) {
    pos_ += 2;
    while (pos_ < n && std::isxdigit(static_cast<unsigned char>(sql[pos_]))) ++pos_;
    return emit(out, TokenKind::Number, start);
  }
  while (pos_ < n && (cls(sql[pos_]) & kDigit)) ++pos_;
  if (pos_ < n && sql[pos_] == '.') {
    ++pos_;
    while (pos_ < n && (cls(sql[pos_]) & kDigit)) ++pos_;
  }
  if (pos_ < n && (sql[pos_] == 'e' || sql[pos_] == 'E')) {
    std::size_t e = pos_ + 1;
    if (e < n && (sql[e] == '+' || sql[e] == '-')) ++e;
    if (e < n && (cls(sql[e]) & kDigit)) {
      pos_ = e;
      while (pos_ < n && (cls(sql[pos_]) & kDigit)) ++pos_;
    }
  }
  return emit(out, TokenKind::Number, start);
}

// $1; $$..$$ and $tag$..$tag$; $name, a variable; "$" alone.
[[gnu::always_inline]] inline bool Lexer::read_dollar(Token& out, std::size_t start) {
  const std::string_view sql = sql_;
  const std::size_t n = sql.size();
  if (pos_ + 1 < n && (cls(sql[pos_ + 1]) & kDigit)) {
    pos_ += 1;
    while (pos_ < n && (cls(sql[pos_]) & kDigit)) ++pos_;
    return emit(out, TokenKind::Parameter, start);
  }
  std::size_t t = pos_ + 1;
  while (t < n && (cls(sql[t]) & kWordPart) && sql[t] != '$') ++t;
  if (t < n && sql[t] == '$') {
    std::string_view tag = sql.substr(pos_, t + 1 - pos_);
    std::size_t close = sql.find(tag, t + 1);
    if (close == std::string_view::npos) {
      return fail_at("Unterminated dollar-quoted string", start);
    }
    pos_ = close + tag.size();
    return emit(out, TokenKind::String, start);
  }
  pos_ = t;
  return emit(out, t > start + 1 ? TokenKind::Parameter : TokenKind::Operator, start);
}

// Quoted texts, parameters, brackets and operators: whatever starts with
// neither a letter nor a digit.
[[gnu::always_inline]] inline bool Lexer::read_symbol(Token& out, std::size_t start, char c,
                                                      char next) {
  const std::string_view sql = sql_;
  const std::size_t n = sql.size();
  switch (c) {
    case '\'': {
      std::size_t close = skip_quoted(pos_, '\'', backslash_escapes_);
      if (close == std::string_view::npos) return fail_at("Unterminated string literal", start);
      pos_ = close;
      return emit(out, TokenKind::String, start);
    }
    case '"':
    case '`': {
      std::size_t close = skip_quoted(pos_, c, false);
      if (close == std::string_view::npos) {
        return fail_at("Unterminated quoted identifier", start);
      }
      pos_ = close;
      return emit(out, TokenKind::QuotedName, start);
    }
    case '$':
      return read_dollar(out, start);
    case '@':
      if ((cls(next) & kWordStart) || next == '@') {
        pos_ += 2;
        while (pos_ < n && (cls(sql[pos_]) & kWordPart)) ++pos_;
        return emit(out, TokenKind::Parameter, start);
      }
      break;
    default:
      break;
  }
  if (const TokenKind kind = punctuation_kind(c); kind != TokenKind::Operator) {
    ++pos_;
    return emit(out, kind, start);
  }
  std::string_view rest = sql.substr(pos_);
  std::size_t length = 1;
  for (std::string_view op : kLongOperators) {
    if (op[0] == c && rest.starts_with(op)) {
      length = op.size();
      break;
    }
  }
  pos_ += length;
  return emit(out, TokenKind::Operator, start);
}

// One token; next() and next_batch() share it, the batch in one loop.
[[gnu::always_inline]] inline bool Lexer::read(Token& out) {
  if (failed_ || !skip_blanks()) return false;
  const std::string_view sql = sql_;
  const std::size_t n = sql.size();
  if (pos_ >= n) {
    out = Token{static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(n), TokenKind::End,
                Keyword::None};
    return true;
  }
  const std::size_t start = pos_;
  const char c = sql[pos_];
  const char next = pos_ + 1 < n ? sql[pos_ + 1] : '\0';
  if (cls(c) & kWordStart) return read_word(out, start);
  if ((cls(c) & kDigit) || (c == '.' && (cls(next) & kDigit) && !follows_name())) {
    return read_number(out, start);
  }
  return read_symbol(out, start, c, next);
}

bool Lexer::next(Token& out) {
  return read(out);
}

bool Lexer::next_batch(std::vector<Token>& out, std::size_t count) {
  Token token;
  for (std::size_t i = 0; i < count; ++i) {
    if (!read(token)) return false;
    out.push_back(token);
    if (token.kind == TokenKind::End) break;
  }
  return true;
}

Keyword keyword_of(std::string_view word) {
  return keyword_table().find(word);
}

std::string name_of(std::string_view sql, const Token& token) {
  std::string_view text = token.text(sql);
  if (token.kind != TokenKind::QuotedName || text.size() < 2) return std::string(text);
  const char quote = text.front();
  std::string_view inner = text.substr(1, text.size() - 2);
  std::string name;
  name.reserve(inner.size());
  for (std::size_t i = 0; i < inner.size(); ++i) {
    name.push_back(inner[i]);
    if (inner[i] == quote && i + 1 < inner.size() && inner[i + 1] == quote) ++i;
  }
  return name;
}

std::string position_text(std::string_view sql, std::size_t offset) {
  offset = std::min(offset, sql.size());
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < offset; ++i) {
    if (sql[i] == '\n') {
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(sql[i]) & 0xC0) != 0x80) {
      ++column;
    }
  }
  return fmt::format("line {}, column {}", line, column);
}

namespace {

// Every token of `sql` read one way, End included.
ParseResult<std::vector<Token>> read_all(std::string_view sql, bool backslash_escapes) {
  Lexer lexer(sql, backslash_escapes);
  std::vector<Token> tokens;
  tokens.reserve(sql.size() / 4 + 16);
  do {
    if (!lexer.next_batch(tokens, 256)) return std::unexpected(lexer.error());
  } while (tokens.back().kind != TokenKind::End);
  return tokens;
}

}  // namespace

ParseResult<std::vector<Token>> tokenize(std::string_view sql) {
  ParseResult<std::vector<Token>> escaped = read_all(sql, true);
  if (escaped) return escaped;
  // Only worth a second reading when a backslash may have swallowed a quote.
  if (sql.find('\\') == std::string_view::npos) return escaped;
  ParseResult<std::vector<Token>> plain = read_all(sql, false);
  if (plain) return plain;
  return escaped;
}

}  // namespace vorn::sql
