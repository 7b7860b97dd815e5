#pragma once

// A permissive, dialect-neutral SQL parser for what column lineage needs:
// the text is split into statements at top-level ";"; the first statement is
// analysed, its SELECT list parsed strictly, expression by expression, and
// everything after the list (FROM, joins, WHERE, QUALIFY, ...) consumed with
// bracket balancing while a top-level set operation is looked for. Later
// statements are only told apart as queries or not.
//
// Tokens are read as the parser comes to them: parsing ends at the first
// error in the text, a token that cannot be read or one that the grammar
// does not allow, without reading on, and only the tokens of the first
// SELECT list are kept.
//
// Brackets, CASE and prefix operators may nest 50 levels deep; one more is a
// parse error, so no input can exhaust the stack.

#include <string_view>

#include "sql/ast.hpp"
#include "sql/tokenizer.hpp"

namespace vorn::sql {

inline constexpr int kMaxNesting = 50;

ParseResult<Document> parse(std::string_view sql);

// parse() with the bytes the first SELECT list's nodes, items and tokens
// may take before they are dropped, the list only checked and the text
// parsed again once it is sound (parse() allows half the text, at least
// 4 MiB). The result is the same whatever the budget; tests use a small
// one to reach the second parse with small texts.
ParseResult<Document> parse_with_budget(std::string_view sql, std::size_t budget);

}  // namespace vorn::sql
