#pragma once

// The parsed form of an SQL text: its first statement, the SELECT list of
// that one, and the expression trees of that list. All nodes live in one
// arena (a vector) and point at each other by index, so a tree of any size
// is freed at once and every walk over it is a loop, never a recursion.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sql/token.hpp"

namespace vorn::sql {

using NodeId = std::int32_t;
inline constexpr NodeId kNoNode = -1;

// What column lineage tells apart; everything else is Other.
enum class ExprKind : std::uint8_t {
  Identifier,          // amount, "Amount"
  CompoundIdentifier,  // o.amount, s.o.amount
  BinaryOp,            // a + b, a AND b, a || b, j->'k'
  Cast,                // CAST(e AS t), TRY_CAST, SAFE_CAST, e::t
  Function,            // f(...), also CURRENT_DATE without an argument list
  Case,
  Other,  // literals, (e), unary operators, IS, BETWEEN, IN, LIKE, subqueries, ...
};

// The place of a node under its parent.
enum class Role : std::uint8_t {
  None,
  Left,
  Right,
  Inner,  // the expression a cast converts
  PositionalArgument,
  NamedArgument,  // name => e
  WildcardArgument,
  QualifiedWildcardArgument,
  SubqueryArgument,
  CaseOperand,  // CASE x WHEN ...
  When,
  Then,
  Else,
  Part,  // a piece of an Other node
};

struct Node {
  ExprKind kind = ExprKind::Other;
  Role role = Role::None;
  bool has_arguments = false;  // a function call with an argument list
  std::uint32_t first_token = 0;
  std::uint32_t end_token = 0;  // one past the last token
  NodeId first_child = kNoNode;
  NodeId last_child = kNoNode;
  NodeId next_sibling = kNoNode;
};

enum class ProjectionKind : std::uint8_t {
  UnnamedExpression,
  ExpressionWithAlias,
  QualifiedWildcard,  // t.*
  Wildcard,           // *
};

struct ProjectionItem {
  ProjectionKind kind = ProjectionKind::UnnamedExpression;
  NodeId expr = kNoNode;  // the two expression kinds
  // ExpressionWithAlias: the alias's token (see Document::alias).
  std::uint32_t alias_token = 0;
  // QualifiedWildcard: the tokens of the object name, dots included.
  std::uint32_t name_first = 0;
  std::uint32_t name_end = 0;
};

enum class StatementKind : std::uint8_t { Query, Other };

enum class QueryBody : std::uint8_t {
  Select,         // a plain SELECT, maybe under WITH, ORDER BY, LIMIT
  SetOperation,   // UNION, INTERSECT, EXCEPT, MINUS
  Values,         // VALUES (...)
  Parenthesized,  // (SELECT ...)
  Unknown,        // not a query
};

struct Statement {
  StatementKind kind = StatementKind::Other;
  QueryBody body = QueryBody::Unknown;
  // Places in the text's sequence of tokens; the document keeps only the
  // tokens of the first SELECT list (see Document::tokens).
  std::uint32_t first_token = 0;
  std::uint32_t end_token = 0;
  std::vector<ProjectionItem> projection;  // for a plain SELECT
};

class Document {
 public:
  // `text` must outlive the document: tokens and names point into it.
  explicit Document(std::string_view text) : text_(text) {}

  std::string_view text() const { return text_; }
  // The tokens of the first statement's SELECT list, from its SELECT on:
  // what the nodes and projection items point at. Other tokens are not
  // kept.
  const std::vector<Token>& tokens() const { return tokens_; }
  // The first statement, the one analysed; empty for a text without
  // statements. Later statements are checked, counted and not kept.
  const std::vector<Statement>& statements() const { return statements_; }
  std::size_t statement_count() const { return statement_count_; }
  const Node& node(NodeId id) const { return nodes_[static_cast<std::size_t>(id)]; }
  std::size_t node_count() const { return nodes_.size(); }

  // The name an identifier stands for, without quotes.
  std::string identifier_name(NodeId id) const;
  // The parts of a compound identifier, each without quotes.
  std::vector<std::string> identifier_parts(NodeId id) const;

  // The SQL text of an expression: its tokens as written, comments left out
  // and each run of white space between two tokens made one blank.
  std::string render(NodeId id) const;
  std::string render_tokens(std::uint32_t first, std::uint32_t end) const;
  // The alias of an ExpressionWithAlias item, without quotes.
  std::string alias(const ProjectionItem& item) const;
  // The object name of a qualified wildcard: its parts as written, joined
  // by ".".
  std::string render_object_name(const ProjectionItem& item) const;

 private:
  friend class Parser;
  std::string_view text_;
  std::vector<Token> tokens_;
  std::vector<Node> nodes_;
  std::vector<Statement> statements_;
  std::size_t statement_count_ = 0;
};

}  // namespace vorn::sql
