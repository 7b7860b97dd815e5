#pragma once

// Tokens of an SQL text. A token is a kind and a byte range of the text;
// words also carry the keyword they spell (case-insensitive), so the parser
// compares small numbers instead of texts. Keywords stay usable as names:
// the parser decides from the context what a word is.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::sql {

enum class TokenKind : std::uint8_t {
  Word,        // unquoted name or keyword
  QuotedName,  // "name" or `name`
  String,      // '...', with an optional prefix (N'..', E'..', X'..', r'..'), or $$...$$
  Number,
  Parameter,  // ?, $1, $name
  Operator,   // everything else that is not a bracket or a separator
  LParen,
  RParen,
  LBracket,
  RBracket,
  LBrace,
  RBrace,
  Comma,
  Semicolon,
  Dot,
  End,  // one past the last token; its range is the end of the text
};

// Names that the preprocessor or system headers may claim carry a trailing
// "_"; the keyword is spelled without it.
#define VORN_SQL_KEYWORDS(X)                                                                       \
  X(ALL)                                                                                           \
  X(AND)                                                                                           \
  X(ANY) X(ARRAY) X(AS) X(AT) X(BETWEEN) X(BIGNUMERIC) X(BOTH) X(BY) X(CASE) X(CAST) X(CLUSTER) X( \
      COLLATE) X(CURRENT_CATALOG) X(CURRENT_DATE) X(CURRENT_ROLE) X(CURRENT_SCHEMA)                \
      X(CURRENT_TIME) X(CURRENT_TIMESTAMP) X(CURRENT_USER) X(DATE) X(DATETIME) X(DAY) X(DAYS) X(   \
          DECIMAL) X(DISTINCT) X(DISTRIBUTE) X(DIV) X(DOUBLE) X(ELSE) X(END) X(ESCAPE) X(EXCEPT)   \
          X(EXCLUDE) X(EXISTS) X(EXTRACT) X(FALSE_) X(FETCH) X(FILTER) X(FOR) X(FROM) X(GLOB) X(   \
              GROUP) X(HAVING) X(HOUR) X(HOURS) X(IGNORE) X(ILIKE) X(IN) X(INTERSECT) X(INTERVAL)  \
              X(INTO) X(IS) X(ISNULL) X(JSON) X(LEADING) X(LIKE) X(LIMIT) X(LOCAL) X(LOCALTIME)    \
                  X(LOCALTIMESTAMP) X(MATERIALIZED) X(MICROSECOND) X(MILLISECOND) X(MINUS)         \
                      X(MINUTE) X(MINUTES) X(MOD) X(MONTH) X(MONTHS) X(NOT) X(NOTNULL)             \
                          X(NULL_) X(NULLS) X(NUMERIC) X(OFFSET) X(ON) X(OR) X(ORDER) X(OVER)      \
                              X(OVERLAY) X(PERCENT) X(PLACING) X(POSITION) X(PRECISION) X(PRIOR)   \
                                  X(QUALIFY) X(QUARTER) X(RECURSIVE) X(REGEXP) X(RENAME)           \
                                      X(REPLACE) X(RESPECT) X(RLIKE) X(SAFE_CAST) X(SECOND)        \
                                          X(SECONDS) X(SELECT) X(SESSION_USER)                     \
                                              X(SIMILAR) X(SOME) X(SORT) X(SUBSTRING)              \
                                                  X(SYSDATE) X(THEN) X(TIES) X(TIME) X(TIMESTAMP)  \
                                                      X(TIMESTAMPTZ) X(TIMESTAMP_LTZ)              \
                                                          X(TIMESTAMP_NTZ) X(TIMESTAMP_TZ) X(TO)   \
                                                              X(TOP) X(TRAILING) X(TRIM) X(        \
                                                                  TRUE_) X(TRY_CAST) X(UNION)      \
                                                                  X(UNKNOWN) X(USING) X(VALUES) X( \
                                                                      VARYING) X(WEEK) X(WHEN)     \
                                                                      X(WHERE) X(WINDOW) X(WITH)   \
                                                                          X(WITHIN) X(WITHOUT)     \
                                                                              X(XOR) X(YEAR)       \
                                                                                  X(YEARS) X(ZONE)

enum class Keyword : std::uint16_t {
  None,
#define VORN_SQL_KEYWORD_ENUM(name) name,
  VORN_SQL_KEYWORDS(VORN_SQL_KEYWORD_ENUM)
#undef VORN_SQL_KEYWORD_ENUM
};

struct Token {
  std::uint32_t begin = 0;  // byte offsets into the text
  std::uint32_t end = 0;
  TokenKind kind = TokenKind::End;
  Keyword keyword = Keyword::None;  // for words only

  std::string_view text(std::string_view sql) const { return sql.substr(begin, end - begin); }
  bool is(Keyword k) const { return kind == TokenKind::Word && keyword == k; }
  bool is_op(std::string_view sql, std::string_view op) const {
    return kind == TokenKind::Operator && text(sql) == op;
  }
};

// The keyword that `word` spells, ignoring ASCII letter case.
Keyword keyword_of(std::string_view word);

// The name a word or quoted name stands for: a quoted name without its
// quotes, doubled quote characters made single; a word as written.
std::string name_of(std::string_view sql, const Token& token);

// "line 3, column 7" for a byte offset (columns count characters).
std::string position_text(std::string_view sql, std::size_t offset);

}  // namespace vorn::sql
