#include "sql/tokenizer.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <limits>

#include <fmt/format.h>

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

constexpr char lower_ascii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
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
      for (std::size_t i = 0; i < n; ++i) lowered[i] = lower_ascii(e.name[i]);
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
    for (std::size_t i = 0; i < word.size(); ++i) lowered[i] = lower_ascii(word[i]);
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
constexpr std::string_view kLongOperators[] = {
    "::", ":=", "||", "=>", "==",  "->>", "->", "<=>", "<=", ">=", "<>",
    "<<", ">>", "<@", "!=", "!~*", "!~",  "~*", "#>>", "#>", "@>", "&&",
};

struct Tokenizer {
  std::string_view sql;
  bool backslash_escapes;
  std::vector<Token> tokens;
  std::size_t pos = 0;

  ParseError error_at(std::string_view what, std::size_t offset) const {
    return ParseError{fmt::format("{} at {}", what, position_text(sql, offset))};
  }

  void push(TokenKind kind, std::size_t begin, std::size_t end, Keyword kw = Keyword::None) {
    tokens.push_back(
        Token{static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end), kind, kw});
  }

  // Past the closing quote of a quoted text opened at `open`, or npos.
  std::size_t skip_quoted(std::size_t open, char quote, bool escapes) const {
    std::size_t i = open + 1;
    const std::size_t n = sql.size();
    while (true) {
      const void* hit = nullptr;
      // Find the next quote (or backslash, when they escape).
      std::size_t j = i;
      if (escapes) {
        while (j < n && sql[j] != quote && sql[j] != '\\') ++j;
      } else {
        hit = std::memchr(sql.data() + i, quote, n - i);
        j = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - sql.data()) : n;
      }
      if (j >= n) return std::string_view::npos;
      if (sql[j] == '\\') {
        i = j + 2;
        if (i > n) return std::string_view::npos;
        continue;
      }
      if (j + 1 < n && sql[j + 1] == quote) {  // doubled quote
        i = j + 2;
        continue;
      }
      return j + 1;
    }
  }

  ParseResult<void> run() {
    const std::size_t n = sql.size();
    tokens.reserve(n / 4 + 16);
    while (true) {
      while (pos < n && (cls(sql[pos]) & kSpace)) ++pos;
      if (pos >= n) break;
      const std::size_t start = pos;
      const char c = sql[pos];
      const char next = pos + 1 < n ? sql[pos + 1] : '\0';

      if ((c == '-' && next == '-') || (c == '/' && next == '/')) {
        const void* nl = std::memchr(sql.data() + pos, '\n', n - pos);
        pos = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - sql.data()) + 1 : n;
        continue;
      }
      if (c == '/' && next == '*') {
        std::size_t close = sql.find("*/", pos + 2);
        if (close == std::string_view::npos) {
          return std::unexpected(error_at("Unterminated block comment", start));
        }
        pos = close + 2;
        continue;
      }

      if (cls(c) & kWordStart) {
        ++pos;
        while (pos < n && (cls(sql[pos]) & kWordPart)) ++pos;
        // A string with a letter prefix: N'..', E'..', X'..', B'..', r'..'.
        if (pos < n && sql[pos] == '\'' && pos - start <= 2) {
          std::string_view prefix = sql.substr(start, pos - start);
          bool raw = false, escaped = false, known = true;
          for (char p : prefix) {
            switch (lower_ascii(p)) {
              case 'n':
              case 'x':
              case 'b':
              case 'u':
                break;
              case 'e':
                escaped = true;
                break;
              case 'r':
                raw = true;
                break;
              default:
                known = false;
            }
          }
          if (known) {
            std::size_t close = skip_quoted(pos, '\'', !raw && (escaped || backslash_escapes));
            if (close == std::string_view::npos) {
              return std::unexpected(error_at("Unterminated string literal", start));
            }
            pos = close;
            push(TokenKind::String, start, pos);
            continue;
          }
        }
        // No keyword ends in a digit: most generated names skip the lookup.
        const bool may_be_keyword = !(cls(sql[pos - 1]) & kDigit);
        push(TokenKind::Word, start, pos,
             may_be_keyword ? keyword_table().find(sql.substr(start, pos - start)) : Keyword::None);
        continue;
      }

      if ((cls(c) & kDigit) || (c == '.' && (cls(next) & kDigit) && !follows_name())) {
        if (c == '0' && (next == 'x' || next == 'X')) {
          pos += 2;
          while (pos < n && std::isxdigit(static_cast<unsigned char>(sql[pos]))) ++pos;
        } else {
          while (pos < n && (cls(sql[pos]) & kDigit)) ++pos;
          if (pos < n && sql[pos] == '.') {
            ++pos;
            while (pos < n && (cls(sql[pos]) & kDigit)) ++pos;
          }
          if (pos < n && (sql[pos] == 'e' || sql[pos] == 'E')) {
            std::size_t e = pos + 1;
            if (e < n && (sql[e] == '+' || sql[e] == '-')) ++e;
            if (e < n && (cls(sql[e]) & kDigit)) {
              pos = e;
              while (pos < n && (cls(sql[pos]) & kDigit)) ++pos;
            }
          }
        }
        push(TokenKind::Number, start, pos);
        continue;
      }

      switch (c) {
        case '\'': {
          std::size_t close = skip_quoted(pos, '\'', backslash_escapes);
          if (close == std::string_view::npos) {
            return std::unexpected(error_at("Unterminated string literal", start));
          }
          pos = close;
          push(TokenKind::String, start, pos);
          continue;
        }
        case '"':
        case '`': {
          std::size_t close = skip_quoted(pos, c, false);
          if (close == std::string_view::npos) {
            return std::unexpected(error_at("Unterminated quoted identifier", start));
          }
          pos = close;
          push(TokenKind::QuotedName, start, pos);
          continue;
        }
        case '$': {
          if (cls(next) & kDigit) {
            pos += 1;
            while (pos < n && (cls(sql[pos]) & kDigit)) ++pos;
            push(TokenKind::Parameter, start, pos);
            continue;
          }
          // $$...$$ or $tag$...$tag$; $name alone is a variable.
          std::size_t t = pos + 1;
          while (t < n && (cls(sql[t]) & kWordPart) && sql[t] != '$') ++t;
          if (t < n && sql[t] == '$') {
            std::string_view tag = sql.substr(pos, t + 1 - pos);
            std::size_t close = sql.find(tag, t + 1);
            if (close == std::string_view::npos) {
              return std::unexpected(error_at("Unterminated dollar-quoted string", start));
            }
            pos = close + tag.size();
            push(TokenKind::String, start, pos);
            continue;
          }
          pos = t;
          push(t > start + 1 ? TokenKind::Parameter : TokenKind::Operator, start, pos);
          continue;
        }
        case '@':
          if ((cls(next) & kWordStart) || next == '@') {
            pos += 2;
            while (pos < n && (cls(sql[pos]) & kWordPart)) ++pos;
            push(TokenKind::Parameter, start, pos);
            continue;
          }
          break;
        case '?':
          ++pos;
          push(TokenKind::Parameter, start, pos);
          continue;
        case '(':
          ++pos;
          push(TokenKind::LParen, start, pos);
          continue;
        case ')':
          ++pos;
          push(TokenKind::RParen, start, pos);
          continue;
        case '[':
          ++pos;
          push(TokenKind::LBracket, start, pos);
          continue;
        case ']':
          ++pos;
          push(TokenKind::RBracket, start, pos);
          continue;
        case '{':
          ++pos;
          push(TokenKind::LBrace, start, pos);
          continue;
        case '}':
          ++pos;
          push(TokenKind::RBrace, start, pos);
          continue;
        case ',':
          ++pos;
          push(TokenKind::Comma, start, pos);
          continue;
        case ';':
          ++pos;
          push(TokenKind::Semicolon, start, pos);
          continue;
        case '.':
          ++pos;
          push(TokenKind::Dot, start, pos);
          continue;
        default:
          break;
      }

      std::string_view rest = sql.substr(pos);
      std::size_t length = 1;
      for (std::string_view op : kLongOperators) {
        if (op[0] == c && rest.starts_with(op)) {
          length = op.size();
          break;
        }
      }
      pos += length;
      push(TokenKind::Operator, start, pos);
    }
    push(TokenKind::End, n, n);
    return {};
  }

  // Whether the last token ends right here and names something, so that a
  // "." after it is member access (t.1) rather than the start of a number.
  bool follows_name() const {
    if (tokens.empty()) return false;
    const Token& last = tokens.back();
    if (last.end != pos) return false;
    return last.kind == TokenKind::Word || last.kind == TokenKind::QuotedName ||
           last.kind == TokenKind::RParen || last.kind == TokenKind::RBracket;
  }
};

}  // namespace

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

ParseResult<std::vector<Token>> tokenize(std::string_view sql) {
  if (sql.size() >= std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(ParseError{"SQL text is larger than 4 GiB"});
  }
  Tokenizer escaped{sql, true, {}};
  ParseResult<void> first = escaped.run();
  if (first) return std::move(escaped.tokens);
  // Only worth a second reading when a backslash may have swallowed a quote.
  if (sql.find('\\') == std::string_view::npos) return std::unexpected(std::move(first.error()));
  Tokenizer plain{sql, false, {}};
  if (plain.run()) return std::move(plain.tokens);
  return std::unexpected(std::move(first.error()));
}

}  // namespace vorn::sql
