#include "sql/parser.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace vorn::sql {
namespace {

std::string repeat(std::string_view piece, std::size_t times) {
  std::string s;
  s.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) s += piece;
  return s;
}

void check_tree(const Document& doc);

std::string parse_error(const std::string& text) {
  ParseResult<Document> doc = parse(text);
  return doc ? std::string("(parsed)") : doc.error().message;
}

TEST(SqlStatements, KindsAndBodies) {
  struct Case {
    std::string text;
    StatementKind kind;
    QueryBody body;
  };
  const Case cases[] = {
      {"SELECT a FROM t", StatementKind::Query, QueryBody::Select},
      {"with x as (select 1) select a from x order by a limit 3", StatementKind::Query,
       QueryBody::Select},
      {"SELECT a FROM t UNION ALL SELECT b FROM u", StatementKind::Query, QueryBody::SetOperation},
      {"SELECT a FROM t MINUS SELECT a FROM u", StatementKind::Query, QueryBody::SetOperation},
      // A set operation inside brackets leaves the outer SELECT plain.
      {"SELECT a FROM (SELECT a FROM t INTERSECT SELECT a FROM u) s", StatementKind::Query,
       QueryBody::Select},
      {"VALUES (1, 2)", StatementKind::Query, QueryBody::Values},
      {"(SELECT a FROM t) UNION (SELECT b FROM u)", StatementKind::Query, QueryBody::SetOperation},
      {"(SELECT a FROM t)", StatementKind::Query, QueryBody::Parenthesized},
      {"WITH x AS (SELECT 1) (SELECT * FROM x)", StatementKind::Query, QueryBody::Parenthesized},
      {"INSERT INTO t SELECT a FROM u", StatementKind::Other, QueryBody::Unknown},
      {"WITH x AS (SELECT 1) INSERT INTO t SELECT * FROM x", StatementKind::Other,
       QueryBody::Unknown},
      {"create table t as select a from u", StatementKind::Other, QueryBody::Unknown},
  };
  for (const Case& c : cases) {
    ParseResult<Document> doc = parse(c.text);
    ASSERT_TRUE(doc) << c.text << ": " << doc.error().message;
    ASSERT_EQ(doc->statements().size(), 1u) << c.text;
    EXPECT_EQ(doc->statements()[0].kind, c.kind) << c.text;
    EXPECT_EQ(doc->statements()[0].body, c.body) << c.text;
  }
}

TEST(SqlStatements, SplitAtTopLevelSemicolonsOnly) {
  ParseResult<Document> doc = parse(
      ";; SELECT ';', \"a;b\", f(';') -- ;\n FROM t /* ; */ ;\n"
      "INSERT INTO t VALUES (';') ; SELECT 2;");
  ASSERT_TRUE(doc) << doc.error().message;
  EXPECT_EQ(doc->statement_count(), 3u);
  // Only the first statement is analysed and kept.
  ASSERT_EQ(doc->statements().size(), 1u);
  EXPECT_EQ(doc->statements()[0].projection.size(), 3u);

  ParseResult<Document> empty = parse("  -- nothing\n /* at all */ ;");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->statements().empty());
  EXPECT_EQ(empty->statement_count(), 0u);

  // A first statement that is not a query is kept as well; nothing after.
  ParseResult<Document> insert = parse("INSERT INTO t VALUES (1); SELECT a; SELECT b");
  ASSERT_TRUE(insert);
  EXPECT_EQ(insert->statement_count(), 3u);
  ASSERT_EQ(insert->statements().size(), 1u);
  EXPECT_EQ(insert->statements()[0].kind, StatementKind::Other);
}

// Later statements are checked and counted, never kept: memory does not
// grow with their number.
TEST(SqlStatements, LaterStatementsAreCountedNotKept) {
  const std::size_t n = 200000;
  const std::string text = "SELECT o.a, b FROM t;\n" + repeat("x;", n);
  ParseResult<Document> doc = parse(text);
  ASSERT_TRUE(doc) << doc.error().message;
  EXPECT_EQ(doc->statement_count(), n + 1);
  ASSERT_EQ(doc->statements().size(), 1u);
  EXPECT_EQ(doc->statements()[0].projection.size(), 2u);
  EXPECT_EQ(parse_error("SELECT a;" + repeat("x;", n) + "y)"),
            "Unexpected ')' at line 1, column " + std::to_string(10 + 2 * n + 1));
}

// A SELECT list whose nodes and tokens outgrow what a parse may hold is
// only checked, then parsed again once it is known to be sound: the
// document and the errors are those of a parse that keeps everything.
TEST(SqlStatements, ListsLargerThanTheBudgetGiveTheSameDocument) {
  const std::size_t n = 400000;
  std::string items = "SELECT c0";
  for (std::size_t i = 1; i < n; ++i) items += ", f(c" + std::to_string(i) + ") AS a";
  const std::string text = items + " FROM t; SELECT 1";
  ParseResult<Document> doc = parse(text);
  ASSERT_TRUE(doc) << doc.error().message;
  EXPECT_EQ(doc->statement_count(), 2u);
  const auto& projection = doc->statements()[0].projection;
  ASSERT_EQ(projection.size(), n);
  EXPECT_EQ(doc->render(projection.back().expr), "f(c" + std::to_string(n - 1) + ")");
  EXPECT_EQ(doc->alias(projection.back()), "a");
  check_tree(*doc);

  const std::string column = std::to_string(items.size() + 1);
  EXPECT_EQ(parse_error(items + ")"),
            "Expected ',' or the end of the SELECT list, found ')' at line 1, column " + column);
  EXPECT_EQ(parse_error(items + " 'x"),
            "Unterminated string literal at line 1, column " + std::to_string(items.size() + 2));
  EXPECT_EQ(parse_error("SELECT " + repeat("a,", 3000000) + "a)"),
            "Expected ',' or the end of the SELECT list, found ')' at line 1, column 6000009");
  // Tokens alone outgrow it: a subquery is one node.
  const std::string subquery = "SELECT (SELECT " + repeat("a,", 3000000) + "a) s, b FROM t";
  ParseResult<Document> sub = parse(subquery);
  ASSERT_TRUE(sub) << sub.error().message;
  ASSERT_EQ(sub->statements()[0].projection.size(), 2u);
  EXPECT_EQ(sub->alias(sub->statements()[0].projection[0]), "s");
  EXPECT_EQ(sub->render(sub->statements()[0].projection[1].expr), "b");
}

TEST(SqlStatements, RenderingKeepsTokensAndOneBlankPerGap) {
  const std::string text =
      "SELECT Coalesce( a,b ) ,\n  x   +  /* note */\t-- more\n y AS \"Sum\" FROM t";
  ParseResult<Document> doc = parse(text);
  ASSERT_TRUE(doc) << doc.error().message;
  const auto& items = doc->statements()[0].projection;
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(doc->render(items[0].expr), "Coalesce( a,b )");
  EXPECT_EQ(doc->render(items[1].expr), "x + y");
  EXPECT_EQ(doc->alias(items[1]), "Sum");
}

TEST(SqlErrors, MessagesNameWhatAndWhere) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"SELECT 'abc", "Unterminated string literal at line 1, column 8"},
      {"SELECT \"abc", "Unterminated quoted identifier at line 1, column 8"},
      {"SELECT a /* x", "Unterminated block comment at line 1, column 10"},
      {"SELECT $$x", "Unterminated dollar-quoted string at line 1, column 8"},
      {"SELECT\n  a,\n  'x", "Unterminated string literal at line 3, column 3"},
      {"SELECT (a", "Expected ',' or ')', found end of input at line 1, column 10"},
      {"SELECT a FROM t WHERE (b", "Expected ')', found end of input at line 1, column 25"},
      {"SELECT a FROM t WHERE (b]", "Expected ')', found ']' at line 1, column 25"},
      {"SELECT a FROM t)", "Unexpected ')' at line 1, column 16"},
      {"SELECT a)", "Expected ',' or the end of the SELECT list, found ')' at line 1, column 9"},
      {"SELECT a b c",
       "Expected ',' or the end of the SELECT list, found 'c' at line 1, column 12"},
      {"SELECT FROM t", "Expected an expression, found 'FROM' at line 1, column 8"},
      {"SELECT a +", "Expected an expression, found end of input at line 1, column 11"},
      {"SELECT a + * b", "Expected an expression, found '*' at line 1, column 12"},
      {"SELECT ()", "Expected an expression, found ')' at line 1, column 9"},
      {"SELECT CASE WHEN a THEN b",
       "Expected END of CASE, found end of input at line 1, column 26"},
      {"SELECT CASE ELSE 1 END", "Expected an expression, found 'ELSE' at line 1, column 13"},
      {"SELECT CASE a END", "Expected WHEN in CASE, found 'END' at line 1, column 15"},
      {"SELECT CASE END", "Expected an expression, found 'END' at line 1, column 13"},
      {"SELECT CAST(a int)", "Expected AS in CAST, found 'int' at line 1, column 15"},
      {"SELECT f(a b)", "Expected ',' or ')' in the argument list, found 'b' at line 1, column 12"},
      {"SELECT x AS", "Expected an alias after AS, found end of input at line 1, column 12"},
      {"SELECT t.*.x",
       "Expected ',' or the end of the SELECT list, found '.' at line 1, column 11"},
      {"SELECT a.", "Expected a field name after '.', found end of input at line 1, column 10"},
      {"SELECT a::", "Expected a type name, found end of input at line 1, column 11"},
      {"SELECT a IS 5",
       "Expected NULL, TRUE, FALSE or DISTINCT FROM after IS, found '5' at line 1, "
       "column 13"},
      {"SELECT a BETWEEN 1 OR 2", "Expected AND in BETWEEN, found 'OR' at line 1, column 20"},
      {"WITH x SELECT 1", "Expected AS, found 'SELECT' at line 1, column 8"},
      {"SELECT é FROM t WHERE (", "Expected ')', found end of input at line 1, column 24"},
      // The first error in the text wins, whether the grammar's or the
      // reading's, even when the parser has looked past it.
      {"SELECT a b c 'x",
       "Expected ',' or the end of the SELECT list, found 'c' at line 1, column 12"},
      {"SELECT t.'x", "Unterminated string literal at line 1, column 10"},
      {"SELECT f(x -> 'x", "Unterminated string literal at line 1, column 15"},
      // A standard string's backslash may read either way: the reading
      // with escapes fails further on, so the text is read without.
      {"SELECT 'C:\\', 'D:\\' x y, z",
       "Expected ',' or the end of the SELECT list, found 'y' at line 1, column 23"},
      // "<" that no ">" closes compares: here with a column int.
      {"SELECT x::array<int) FROM t",
       "Expected ',' or the end of the SELECT list, found ')' at line 1, column 20"},
      // Control characters in a token are written as escapes.
      {std::string("SELECT a \0 b", 12),
       "Expected ',' or the end of the SELECT list, found '\\0' at line 1, column 10"},
      {"SELECT a \x01",
       "Expected ',' or the end of the SELECT list, found '\\u{1}' at line 1, column 10"},
      {"SELECT a b 'x\ny\t\r'",
       "Expected ',' or the end of the SELECT list, found ''x\\ny\\t\\r'' at line 1, column 12"},
      {"SELECT a b \"\xC2\x85\x7F\"",
       "Expected ',' or the end of the SELECT list, found '\"\\u{85}\\u{7f}\"' at line 1, column "
       "12"},
      {"SELECT a > > 2", "Expected an expression, found '>' at line 1, column 12"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_error(c.text), c.message) << c.text;
}

// What the parser keeps: the tokens of the first SELECT list, whatever
// follows it in the statement and after.
TEST(SqlStatements, OnlyTheFirstSelectListsTokensAreKept) {
  const std::string tail = " FROM t WHERE " + repeat("a = 'x' AND ", 20000) + "b; SELECT " +
                           repeat("c, ", 20000) + "d; INSERT INTO t VALUES " +
                           repeat("(1, 2), ", 20000) + "(3, 4)";
  const std::string text =
      "WITH w AS (SELECT " + repeat("e, ", 20000) + "f FROM u) SELECT o.a, b + 1 AS c" + tail;
  ParseResult<Document> doc = parse(text);
  ASSERT_TRUE(doc) << doc.error().message;
  EXPECT_EQ(doc->statement_count(), 3u);
  ASSERT_EQ(doc->statements().size(), 1u);
  const auto& items = doc->statements()[0].projection;
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(doc->render(items[0].expr), "o.a");
  EXPECT_EQ(doc->identifier_parts(items[0].expr), (std::vector<std::string>{"o", "a"}));
  EXPECT_EQ(doc->render(items[1].expr), "b + 1");
  EXPECT_EQ(doc->alias(items[1]), "c");
  EXPECT_LE(doc->tokens().size(), 12u);

  // A fault far into the forgotten tokens is still found.
  EXPECT_TRUE(parse_error(text + " 'unterminated").starts_with("Unterminated string literal at "));

  // An error early in a long text is found without reading the rest: a
  // later fault is never reached.
  EXPECT_EQ(parse_error("SELECT a b c" + tail + " 'unterminated"),
            "Expected ',' or the end of the SELECT list, found 'c' at line 1, column 12");
}

TEST(SqlErrors, FailuresAfterTheFirstStatementStillFail) {
  EXPECT_EQ(parse_error("SELECT a; SELECT 'b"), "Unterminated string literal at line 1, column 18");
  EXPECT_EQ(parse_error("SELECT a; SELECT (b"),
            "Expected ')', found end of input at line 1, column 20");
}

// A word before a string is a typed literal of any type name; it renders
// as written, like the typed literals of the standard types.
TEST(SqlLiterals, AnyWordBeforeAStringIsATypedLiteral) {
  ParseResult<Document> doc = parse(
      "SELECT double '0', uint256 '0' AS u, varbinary 'ab', DATE '2020-01-01' d, "
      "f(int64 '1', x) g, TIMESTAMP  'x' + n FROM t");
  ASSERT_TRUE(doc) << doc.error().message;
  const auto& items = doc->statements()[0].projection;
  ASSERT_EQ(items.size(), 6u);
  const std::vector<std::string> rendered = {"double '0'",      "uint256 '0'",
                                             "varbinary 'ab'",  "DATE '2020-01-01'",
                                             "f(int64 '1', x)", "TIMESTAMP 'x' + n"};
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(doc->render(items[i].expr), rendered[i]);
    if (i < 4) {
      EXPECT_EQ(doc->node(items[i].expr).kind, ExprKind::Other) << rendered[i];
    }
  }
  EXPECT_EQ(items[0].kind, ProjectionKind::UnnamedExpression);
  EXPECT_EQ(doc->alias(items[1]), "u");
  EXPECT_EQ(doc->alias(items[3]), "d");
  // The call's first argument is the literal, its second the column.
  const Node& call = doc->node(items[4].expr);
  ASSERT_NE(call.first_child, kNoNode);
  EXPECT_EQ(doc->node(call.first_child).kind, ExprKind::Other);
  EXPECT_EQ(doc->node(doc->node(call.first_child).next_sibling).kind, ExprKind::Identifier);
}

TEST(SqlStrings, AliasesInStringsLoseTheirQuotes) {
  ParseResult<Document> doc =
      parse("SELECT 1 AS $$total$$, 2 AS $t$x$t$, 3 AS 'it''s', 4 AS N'n', 5 AS $$$$ FROM t");
  ASSERT_TRUE(doc) << doc.error().message;
  const auto& items = doc->statements()[0].projection;
  ASSERT_EQ(items.size(), 5u);
  const std::vector<std::string> aliases = {"total", "x", "it's", "n", ""};
  for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(doc->alias(items[i]), aliases[i]);
}

TEST(SqlStrings, BackslashesEscapeUnlessTheTextOnlyReadsWithout) {
  // Escaped: the quote after the backslash belongs to the string.
  ParseResult<Document> escaped = parse("SELECT 'a\\'b' AS s, x");
  ASSERT_TRUE(escaped) << escaped.error().message;
  EXPECT_EQ(escaped->statements()[0].projection.size(), 2u);
  // A standard string ending in a backslash.
  ParseResult<Document> plain = parse("SELECT 'C:\\' AS p, x FROM t");
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_EQ(plain->statements()[0].projection.size(), 2u);
  EXPECT_EQ(plain->alias(plain->statements()[0].projection[0]), "p");
}

// After "::", "<" opens type parameters only after a type name that takes
// them; elsewhere it compares. A ">" closes only an open "<".
TEST(SqlCasts, AngleBracketsAfterTypesThatTakeThem) {
  struct Item {
    std::string rendered;
    ExprKind kind;
    std::string left;  // the rendered left operand of a comparison
  };
  struct Case {
    std::string text;
    std::vector<Item> items;
  };
  const Case cases[] = {
      {"SELECT a.d::date < '2019-07-20'::date FROM t",
       {{"a.d::date < '2019-07-20'::date", ExprKind::BinaryOp, "a.d::date"}}},
      {"SELECT a.x::int < 5 as t, a.y > 2 as b FROM t",
       {{"a.x::int < 5", ExprKind::BinaryOp, "a.x::int"}, {"a.y > 2", ExprKind::BinaryOp, "a.y"}}},
      {"SELECT x::varchar(10)<y, x::timestamp with time zone > y FROM t",
       {{"x::varchar(10)<y", ExprKind::BinaryOp, "x::varchar(10)"},
        {"x::timestamp with time zone > y", ExprKind::BinaryOp, "x::timestamp with time zone"}}},
      {"SELECT x::array<struct<a int, b map<string, decimal(10, 2)>>> y, "
       "x::ARRAY<int>[] z, x::Map<string,int> m FROM t",
       {{"x::array<struct<a int, b map<string, decimal(10, 2)>>>", ExprKind::Cast, ""},
        {"x::ARRAY<int>[]", ExprKind::Cast, ""},
        {"x::Map<string,int>", ExprKind::Cast, ""}}},
      // ">>" closes one list and compares, or shifts.
      {"SELECT x::array<int>>1 f, a >> 2 s, a>>b::array<int> v FROM t",
       {{"x::array<int>>1", ExprKind::BinaryOp, "x::array<int>"},
        {"a >> 2", ExprKind::BinaryOp, "a"},
        {"a>>b::array<int>", ExprKind::BinaryOp, "a"}}},
      // ">=" after the closing ">" is that ">" and a comparison.
      {"SELECT x::array<int>=y, x::array<array<int>>=y, x::map<a, b>>=y FROM t",
       {{"x::array<int>=y", ExprKind::BinaryOp, "x::array<int>"},
        {"x::array<array<int>>=y", ExprKind::BinaryOp, "x::array<array<int>>"},
        {"x::map<a, b>>=y", ExprKind::BinaryOp, "x::map<a, b>"}}},
      // A "<" that no ">" closes, or that is followed by what no type
      // holds, compares.
      {"SELECT x::array < y, x::map<y + 1, x::struct < 3 AND z > 0 FROM t",
       {{"x::array < y", ExprKind::BinaryOp, "x::array"},
        {"x::map<y + 1", ExprKind::BinaryOp, "x::map"},
        {"x::struct < 3 AND z > 0", ExprKind::BinaryOp, "x::struct < 3"}}},
      {"SELECT x::array<int", {{"x::array<int", ExprKind::BinaryOp, "x::array"}}},
      // An alias or a clause ends the list a "<" may open, and a bare type
      // name opens one only before a name.
      {"SELECT map < 3 AS small, total > (a + b) AS big FROM t",
       {{"map < 3", ExprKind::BinaryOp, "map"}, {"total > (a + b)", ExprKind::BinaryOp, "total"}}},
      {"SELECT struct < 3, n > (a) FROM t",
       {{"struct < 3", ExprKind::BinaryOp, "struct"}, {"n > (a)", ExprKind::BinaryOp, "n"}}},
      {"SELECT x::array < y AS s, n > (a) FROM t",
       {{"x::array < y", ExprKind::BinaryOp, "x::array"}, {"n > (a)", ExprKind::BinaryOp, "n"}}},
      {"select o.order_id, map < 3 as is_small from analytics.stg_orders o "
       "where o.amount > (select 1)",
       {{"o.order_id", ExprKind::CompoundIdentifier, ""}, {"map < 3", ExprKind::BinaryOp, "map"}}},
      {"SELECT map < b FROM t WHERE c > (1)", {{"map < b", ExprKind::BinaryOp, "map"}}},
      // Any word names a field, but only where a STRUCT's field stands:
      // after its "<" or a ",", before a type.
      {"SELECT struct < a, limit int > (1) AS s, map < a, limit int > (1) FROM t",
       {{"struct < a, limit int > (1)", ExprKind::Function, ""},
        {"map < a", ExprKind::BinaryOp, "map"}}},
      {"SELECT x::struct < a LIMIT 3", {{"x::struct < a", ExprKind::BinaryOp, "x::struct"}}},
      {"SELECT x::struct < b, FROM t WHERE c > (1)",
       {{"x::struct < b", ExprKind::BinaryOp, "x::struct"}}},
      // A list read for an earlier "<" is known after a ">=" split.
      {"SELECT map < a, f(x::array<int>=y), struct<a int64>(1) AS s FROM t",
       {{"map < a", ExprKind::BinaryOp, "map"},
        {"f(x::array<int>=y)", ExprKind::Function, ""},
        {"struct<a int64>(1)", ExprKind::Function, ""}}},
  };
  for (const Case& c : cases) {
    ParseResult<Document> doc = parse(c.text);
    ASSERT_TRUE(doc) << c.text << ": " << doc.error().message;
    const auto& items = doc->statements()[0].projection;
    ASSERT_EQ(items.size(), c.items.size()) << c.text;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const Node& node = doc->node(items[i].expr);
      EXPECT_EQ(doc->render(items[i].expr), c.items[i].rendered) << c.text;
      EXPECT_EQ(node.kind, c.items[i].kind) << c.items[i].rendered;
      if (!c.items[i].left.empty()) {
        EXPECT_EQ(doc->render(node.first_child), c.items[i].left) << c.items[i].rendered;
      }
    }
  }
  ParseResult<Document> two = parse("SELECT a.x::int < 5 as t, a.y > 2 as b FROM t");
  ASSERT_TRUE(two);
  EXPECT_EQ(two->alias(two->statements()[0].projection[0]), "t");
  EXPECT_EQ(two->alias(two->statements()[0].projection[1]), "b");
}

// A look ahead that gives up at its bound, or a scan that starts again
// past a run of open lists longer than it holds, tells nothing of a later
// "<" before where it stopped, whose own list may close past it. Rows:
// after "::" (a look ahead far longer than the rows), at the earlier
// bounds of 4,096 and 65,536 tokens; a bare name (4,096 tokens) whose
// list gives up one token before the later "<"; 65,535 open lists, whose
// scan holds as many as it may once it has read the typed value's "<" and
// starts again; a ">=" split while a look ahead stands further on.
TEST(SqlCasts, TypeParametersPastAnEarlierLookAheadsBound) {
  struct Row {
    std::string prefix;
    std::size_t items;  // before the typed value
  };
  const Row rows[] = {
      {"x::array < " + repeat("a, ", 4096 / 2 - 2), 4096 / 2 - 2},
      {"x::array < " + repeat("a, ", 65536 / 2 - 2), 65536 / 2 - 2},
      {"map < " + repeat("a, ", 4096 / 2), 4096 / 2},
      {repeat("map < a, ", 65535), 65535},
      // The look ahead from the first "<" stops right after the second
      // "<" of the typed value; the ">=" split before it moves the tokens
      // it has not read yet.
      {"map < a, f(x::array<int>=y), b c, " + repeat("b, ", 2037), 2040},
  };
  for (const Row& row : rows) {
    const std::string text = "SELECT " + row.prefix + "struct<a array<int64>>(1) AS s FROM t";
    ParseResult<Document> doc = parse(text);
    ASSERT_TRUE(doc) << row.items << ": " << doc.error().message;
    const auto& items = doc->statements()[0].projection;
    ASSERT_EQ(items.size(), row.items + 1) << row.items;
    EXPECT_EQ(doc->render(items.back().expr), "struct<a array<int64>>(1)") << row.items;
    EXPECT_EQ(doc->node(items.back().expr).kind, ExprKind::Function) << row.items;
  }
}

// The columns an expression reads, by the rules of column lineage: names,
// and what operators, casts, calls and CASE hold; nothing inside any other
// kind.
void collect_columns(const Document& doc, NodeId id, std::vector<std::string>& out) {
  const Node& n = doc.node(id);
  switch (n.kind) {
    case ExprKind::Identifier:
    case ExprKind::CompoundIdentifier:
      out.push_back(doc.render(id));
      return;
    case ExprKind::Other:
      return;
    default:
      break;
  }
  for (NodeId c = n.first_child; c != kNoNode; c = doc.node(c).next_sibling) {
    const Role role = doc.node(c).role;
    if (n.kind == ExprKind::Case && role == Role::CaseOperand) continue;
    if (role == Role::SubqueryArgument) continue;
    collect_columns(doc, c, out);
  }
}

// A type with parameters before a bracket builds a value of that type; the
// type's words are no columns.
TEST(SqlCasts, TypedConstructorsReadOnlyTheirValues) {
  struct Case {
    std::string item;
    ExprKind kind;
    std::vector<std::string> columns;
  };
  const Case cases[] = {
      {"struct<a int64>(1)", ExprKind::Function, {}},
      {"STRUCT<a INT64, b STRING>(x, y.z)", ExprKind::Function, {"x", "y.z"}},
      {"struct<a int64, b array<string>>(x, [y])", ExprKind::Function, {"x"}},
      {"array<int>[1,2]", ExprKind::Other, {}},
      {"ARRAY<STRUCT<a INT64>>[STRUCT<a INT64>(1)]", ExprKind::Other, {}},
      {"map<string,int>{'a': 1}", ExprKind::Other, {}},
      {"map<string, int>{'a': 1} || m", ExprKind::BinaryOp, {"m"}},
      // A field's name may be any word.
      {"STRUCT<limit INT64, from STRING>(x, y)", ExprKind::Function, {"x", "y"}},
      {"struct < a, order array<string> > (x)", ExprKind::Function, {"x"}},
      // Without a bracket after the ">", "<" compares as before.
      {"map < b", ExprKind::BinaryOp, {"map", "b"}},
      {"struct < a AND b > c", ExprKind::BinaryOp, {"struct", "a", "b", "c"}},
  };
  for (const Case& c : cases) {
    const std::string text = "SELECT " + c.item + " AS v FROM t";
    ParseResult<Document> doc = parse(text);
    ASSERT_TRUE(doc) << text << ": " << doc.error().message;
    const auto& items = doc->statements()[0].projection;
    ASSERT_EQ(items.size(), 1u) << text;
    EXPECT_EQ(doc->render(items[0].expr), c.item);
    EXPECT_EQ(doc->node(items[0].expr).kind, c.kind) << c.item;
    std::vector<std::string> columns;
    collect_columns(*doc, items[0].expr, columns);
    EXPECT_EQ(columns, c.columns) << c.item;
  }
}

// Inside a type's angle brackets a field's name may be any word, the words
// that end a list or a condition included: first or later, nested, after
// "::", in CAST and in a typed value. The items after the type stay.
TEST(SqlCasts, AnyWordNamesAFieldInsideAType) {
  const std::string words[] = {"limit", "group", "order", "from", "select", "and",
                               "in",    "as",    "end",   "when", "by",     "where",
                               "UNION", "Or",    "is",    "like", "qualify"};
  struct Form {
    std::string text;  // "@" stands for the word
    ExprKind kind;
    std::vector<std::string> columns;
  };
  const Form forms[] = {
      {"x::struct<@ int>", ExprKind::Cast, {"x"}},
      {"x::struct<a int, @ string>", ExprKind::Cast, {"x"}},
      {"x::struct<@: int, b string not null>", ExprKind::Cast, {"x"}},
      {"x::map<string, struct<@ int>>", ExprKind::Cast, {"x"}},
      {"x::array<struct<a int, @ struct<@ int64>>>[]", ExprKind::Cast, {"x"}},
      {"CAST(x AS struct<@ int>)", ExprKind::Cast, {"x"}},
      {"f(CAST(x::struct<a int, @ string> AS string), w)", ExprKind::Function, {"x", "w"}},
      {"STRUCT<@ INT64, b STRING>(x, 'b')", ExprKind::Function, {"x"}},
  };
  for (const std::string& word : words) {
    for (const Form& form : forms) {
      std::string item = form.text;
      for (std::size_t at; (at = item.find('@')) != std::string::npos;) item.replace(at, 1, word);
      const std::string text = "SELECT " + item + " AS y, z FROM t WHERE a > (1)";
      ParseResult<Document> doc = parse(text);
      ASSERT_TRUE(doc) << text << ": " << doc.error().message;
      const auto& items = doc->statements()[0].projection;
      ASSERT_EQ(items.size(), 2u) << text;
      EXPECT_EQ(doc->render(items[0].expr), item);
      EXPECT_EQ(doc->node(items[0].expr).kind, form.kind) << item;
      EXPECT_EQ(doc->alias(items[0]), "y") << item;
      std::vector<std::string> columns;
      collect_columns(*doc, items[0].expr, columns);
      EXPECT_EQ(columns, form.columns) << item;
      EXPECT_EQ(doc->render(items[1].expr), "z") << item;
    }
  }
}

// A type's parameters after "::" or in CAST are read whole however long:
// past the look ahead, a list still open is a type all the same. A typed
// value's list is looked for within a thousand fields or so.
TEST(SqlCasts, LongTypesAreReadWhole) {
  auto fields = [](std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += "f" + std::to_string(i) + " int, ";
    return s + "limit string";
  };
  for (const std::size_t n : {std::size_t{1500}, std::size_t{70000}}) {
    const std::string type = "struct<" + fields(n) + ">";
    for (const std::string& item : {"x::" + type, "CAST(x AS " + type + ")"}) {
      const std::string text = "SELECT " + item + " AS y, z FROM t";
      ParseResult<Document> doc = parse(text);
      ASSERT_TRUE(doc) << n << ": " << doc.error().message;
      const auto& items = doc->statements()[0].projection;
      ASSERT_EQ(items.size(), 2u) << n;
      EXPECT_EQ(doc->node(items[0].expr).kind, ExprKind::Cast) << n;
      EXPECT_EQ(doc->render(items[0].expr).size(), item.size()) << n;
      EXPECT_EQ(doc->alias(items[0]), "y") << n;
    }
  }
  const std::string value_text = "SELECT STRUCT<" + fields(1000) + ">(x) AS y FROM t";
  ParseResult<Document> value = parse(value_text);
  ASSERT_TRUE(value) << value.error().message;
  EXPECT_EQ(value->node(value->statements()[0].projection[0].expr).kind, ExprKind::Function);
  // Whether a long one is a typed value does not hang on a look ahead
  // after "::" that read past it before.
  for (const std::size_t n : {std::size_t{1000}, std::size_t{1400}}) {
    const std::string item = "f(STRUCT<" + fields(n) + ">(x)) AS y FROM t";
    EXPECT_EQ(parse("SELECT " + item).has_value(),
              parse("SELECT x::array < a, " + item).has_value())
        << n;
  }
}

// A random nested type, its field names drawn from plain words and
// keywords, quoted or not.
std::string random_type(std::mt19937& rng, int depth) {
  static const std::vector<std::string> bases = {"int",
                                                 "string",
                                                 "INT64",
                                                 "decimal(10, 2)",
                                                 "varchar(3)",
                                                 "double precision",
                                                 "timestamp with time zone",
                                                 "s.t",
                                                 "date",
                                                 "numeric(38)",
                                                 "\"My Type\""};
  static const std::vector<std::string> names = {
      "a",     "b2",     "\"from\"", "`order`", "limit", "group", "order", "from",  "select",
      "and",   "or",     "in",       "as",      "end",   "when",  "by",    "where", "having",
      "union", "window", "is",       "between", "like",  "key",   "value", "date",  "array"};
  auto pick = [&](const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng)];
  };
  const int form = depth >= 4 ? 0 : std::uniform_int_distribution<int>(0, 3)(rng);
  switch (form) {
    case 0:
      return pick(bases);
    case 1:
      return "array<" + random_type(rng, depth + 1) + ">";
    case 2:
      return "MAP<" + random_type(rng, depth + 1) + ", " + random_type(rng, depth + 1) + ">";
    default: {
      std::string s = "struct<";
      const int n = std::uniform_int_distribution<int>(1, 4)(rng);
      for (int i = 0; i < n; ++i) {
        if (i > 0) s += ", ";
        s += pick(names) + (rng() % 3 == 0 ? ": " : " ") + random_type(rng, depth + 1);
        if (rng() % 5 == 0) s += " not null";
      }
      return s + ">";
    }
  }
}

// A type after "::" or in CAST is what a reading that takes every "<"
// after ARRAY, MAP or STRUCT to the ">" that closes it gives: the whole
// type, and the items after it as they are.
TEST(SqlCasts, RandomNestedTypesAreReadWhole) {
  std::mt19937 rng(20261216);
  for (int round = 0; round < 3000; ++round) {
    const std::string type = random_type(rng, 0);
    struct Wrapped {
      std::string item;
      ExprKind kind;
      std::vector<std::string> columns;
    };
    const Wrapped forms[] = {
        {"x::" + type, ExprKind::Cast, {"x"}},
        {"CAST(x AS " + type + ")", ExprKind::Cast, {"x"}},
        {"f(x::" + type + ", w) > 0", ExprKind::BinaryOp, {"x", "w"}},
    };
    for (const Wrapped& form : forms) {
      const std::string text = "SELECT " + form.item + " AS y, z FROM t";
      ParseResult<Document> doc = parse(text);
      ASSERT_TRUE(doc) << text << ": " << doc.error().message;
      const auto& items = doc->statements()[0].projection;
      ASSERT_EQ(items.size(), 2u) << text;
      EXPECT_EQ(doc->render(items[0].expr), form.item);
      EXPECT_EQ(doc->node(items[0].expr).kind, form.kind) << text;
      std::vector<std::string> columns;
      collect_columns(*doc, items[0].expr, columns);
      EXPECT_EQ(columns, form.columns) << text;
      EXPECT_EQ(doc->alias(items[0]), "y") << text;
      EXPECT_EQ(doc->render(items[1].expr), "z") << text;
    }
  }
}

// Stray ">" after casts once took nesting levels back that were never
// taken, so a subquery deeper than the limit ran past the bracket stack.
TEST(SqlCasts, StrayClosingAngleBracketsKeepTheNestingLimit) {
  auto with_subquery = [](const std::string& item, std::size_t levels) {
    std::string s = "select ";
    for (int i = 0; i < 60; ++i) s += item + ", ";
    return s + "(select " + repeat("(", levels - 1) + "1" + repeat(")", levels - 1) +
           ") as total from t";
  };
  // The input that crashed: "a" takes no parameters, so "<" compares and
  // ">>" shifts nothing.
  EXPECT_EQ(parse_error(with_subquery("x::a<b>>", 101)),
            "Expected an expression, found ',' at line 1, column 16");
  ParseResult<Document> fifty = parse(with_subquery("x::array<b>>1", 50));
  ASSERT_TRUE(fifty) << fifty.error().message;
  EXPECT_EQ(fifty->statements()[0].projection.size(), 61u);
  EXPECT_TRUE(parse_error(with_subquery("x::array<b>>1", 51))
                  .starts_with("Nesting deeper than 50 levels at "));
  EXPECT_TRUE(parse_error("SELECT x::" + repeat("array<", 51) + "int" + repeat(">", 51))
                  .starts_with("Nesting deeper than 50 levels at "));
  EXPECT_TRUE(parse("SELECT x::" + repeat("array<", 50) + "int" + repeat(">", 50)));
}

// Nesting of 50 levels parses and 51 does not, whatever does the nesting.
TEST(SqlNesting, FiftyLevelsParseAndFiftyOneFail) {
  struct Form {
    const char* name;
    std::string (*make)(std::size_t levels);
  };
  const Form forms[] = {
      {"brackets", [](std::size_t n) { return "SELECT " + repeat("(", n) + "a" + repeat(")", n); }},
      {"calls", [](std::size_t n) { return "SELECT " + repeat("f(", n) + "a" + repeat(")", n); }},
      {"case",
       [](std::size_t n) {
         return "SELECT " + repeat("CASE WHEN a THEN ", n) + "b" + repeat(" END", n);
       }},
      {"not", [](std::size_t n) { return "SELECT " + repeat("NOT ", n) + "a"; }},
      {"minus", [](std::size_t n) { return "SELECT " + repeat("- ", n) + "a"; }},
      {"mixed",
       [](std::size_t n) {
         std::string s = "SELECT ";
         for (std::size_t i = 0; i < n; ++i)
           s += i % 3 == 0 ? "(" : i % 3 == 1 ? "-" : "CASE WHEN x THEN ";
         s += "a";
         for (std::size_t i = n; i-- > 0;) s += i % 3 == 0 ? ")" : i % 3 == 1 ? "" : " END";
         return s;
       }},
      // Every level also climbs through all binary precedences: the deepest
      // recursion the limit allows.
      {"precedence chain",
       [](std::size_t n) {
         return "SELECT " + repeat("a OR b AND c = d | e & f || g + h * i ^ j::t[1] -> (", n) +
                "z" + repeat(")", n);
       }},
      {"tail",
       [](std::size_t n) {
         return "SELECT a FROM t WHERE " + repeat("(", n) + "b" + repeat(")", n);
       }},
      {"subquery",
       [](std::size_t n) {
         return "SELECT " + repeat("(", n - 1) + "(SELECT 1)" + repeat(")", n - 1);
       }},
      {"later statement",
       [](std::size_t n) { return "SELECT a; SELECT " + repeat("[", n) + repeat("]", n); }},
  };
  for (const Form& form : forms) {
    ParseResult<Document> fifty = parse(form.make(50));
    EXPECT_TRUE(fifty) << form.name << ": " << fifty.error().message;
    ParseResult<Document> fifty_one = parse(form.make(51));
    ASSERT_FALSE(fifty_one) << form.name;
    EXPECT_TRUE(fifty_one.error().message.starts_with("Nesting deeper than 50 levels at "))
        << form.name << ": " << fifty_one.error().message;
  }
}

TEST(SqlNesting, HundredThousandDeepInputsFailWithoutCrashing) {
  const std::size_t n = 100000;
  const std::string inputs[] = {
      "SELECT " + repeat("(", n),        "SELECT " + repeat("(", n) + "a" + repeat(")", n),
      "SELECT " + repeat("f(", n),       "SELECT " + repeat("NOT ", n) + "a",
      "SELECT " + repeat("-", n) + "a",  "SELECT " + repeat("CASE WHEN ", n),
      "SELECT a FROM " + repeat("(", n), "SELECT " + repeat("[", n),
      "SELECT " + repeat("x -> ", n),    "SELECT f(" + repeat("x -> ", n) + "1)",
      "SELECT a::" + repeat("t<", n),
  };
  for (const std::string& text : inputs) {
    ParseResult<Document> doc = parse(text);
    ASSERT_FALSE(doc) << text.substr(0, 40);
  }
}

TEST(SqlNesting, HundredThousandLongInputsParse) {
  const std::size_t n = 100000;
  std::string chain = "SELECT a0";
  std::string items = "SELECT c0";
  std::string whens = "SELECT CASE";
  for (std::size_t i = 1; i < n; ++i) {
    chain += " + a" + std::to_string(i);
    items += ", c" + std::to_string(i);
    whens += " WHEN w THEN t";
  }
  whens += " END";
  std::string forty = "c1";
  for (int i = 2; i <= 40; ++i) forty += ", c" + std::to_string(i);
  const std::string inputs[] = {
      chain,
      items,
      whens,
      "SELECT a" + repeat("::int", n),
      "SELECT a" + repeat(".b", n),
      "SELECT a" + repeat("[1]", n),
      "SELECT a" + repeat(" OR b", n),
      "SELECT a" + repeat(" IS NOT NULL", n),
      "SELECT x FROM t WHERE " + repeat("(a) AND ", n) + "b",
      // Each "<" looks ahead for its ">": none is found, and the run is
      // not read again for each, however many lists stay open.
      "SELECT " + repeat("array < ", n) + "1",
      "SELECT x::array < " + repeat("array < map < ", n) + "1",
      "SELECT " + repeat("map < a, ", n) + "1",
      "SELECT " + repeat("struct<a, " + forty + ", ", n / 40) + "1",
      "SELECT " + repeat("x::struct < a, ", n) + "1",
  };
  for (const std::string& text : inputs) {
    ParseResult<Document> doc = parse(text);
    ASSERT_TRUE(doc) << text.substr(0, 40) << ": " << doc.error().message;
    ASSERT_EQ(doc->statements().size(), 1u);
    for (const ProjectionItem& item : doc->statements()[0].projection) {
      ASSERT_NE(item.expr, kNoNode);
    }
  }
  ParseResult<Document> doc = parse(items);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->statements()[0].projection.size(), n);
  // Each "<" opens one more list than its ">" closes: every look ahead
  // once read to the end of the text.
  const std::size_t mb2 = 2 << 20;
  std::string open_maps = "SELECT map < a, map < a, b > c";
  while (open_maps.size() < mb2) open_maps += ", map < a, map < a, b > c";
  open_maps += " FROM t";
  ParseResult<Document> maps = parse(open_maps);
  ASSERT_TRUE(maps) << maps.error().message;
  EXPECT_GT(maps->statements()[0].projection.size(), mb2 / 20);
}

// Every node's span lies inside the text and inside its parent's.
void check_tree(const Document& doc) {
  const std::size_t tokens = doc.tokens().size();
  for (std::size_t i = 0; i < doc.node_count(); ++i) {
    const Node& n = doc.node(static_cast<NodeId>(i));
    ASSERT_LE(n.first_token, n.end_token);
    ASSERT_LT(n.end_token, tokens + 1);
    for (NodeId c = n.first_child; c != kNoNode; c = doc.node(c).next_sibling) {
      ASSERT_GE(doc.node(c).first_token, n.first_token);
      ASSERT_LE(doc.node(c).end_token, n.end_token);
    }
  }
}

// Random texts from SQL fragments and random bytes: the parser answers with
// a document or an error, and never reads or writes out of bounds (the
// sanitizer build checks that).
TEST(SqlRandom, RandomInputsNeverCrash) {
  const std::vector<std::string> fragments = {
      "SELECT ",
      "FROM ",
      "WHERE ",
      "WITH ",
      "AS ",
      "CASE ",
      "WHEN ",
      "THEN ",
      "ELSE ",
      "END ",
      "CAST(",
      "::",
      "(",
      ")",
      "[",
      "]",
      "{",
      "}",
      ",",
      ";",
      ".",
      "*",
      "+",
      "-",
      "||",
      "=>",
      "->",
      ":",
      "'s'",
      "'",
      "\"q\"",
      "\"",
      "`b`",
      "$$d$$",
      "$1",
      "?",
      "1",
      "2.5e3",
      "a ",
      "b ",
      "t.c ",
      "NOT ",
      "IS ",
      "NULL ",
      "IN ",
      "BETWEEN ",
      "AND ",
      "OR ",
      "LIKE ",
      "ANY ",
      "OVER ",
      "FILTER ",
      "WITHIN GROUP ",
      "INTERVAL ",
      "'1' ",
      "DAY ",
      "DATE ",
      "ARRAY",
      "UNION ",
      "EXCLUDE ",
      "TOP ",
      "DISTINCT ",
      "-- c\n",
      "/* c */",
      "\\",
      "x -> ",
      "EXTRACT(",
      "TRIM(",
      "ORDER BY ",
      "x::a<b>>",
      "::array<",
      "::map<string, ",
      "struct<",
      "<",
      ">",
      ">>",
      "::date < ",
      "double '0' ",
      "AS $$t$$ ",
  };
  // Valid statements to mutate: most mutants get deep into the grammar
  // before they fail, or still parse.
  const std::vector<std::string> seeds = {
      "WITH o AS (SELECT * FROM t) SELECT DISTINCT o.a, b + c * d AS e, CAST(f AS int) g, "
      "CASE WHEN h > 0 THEN i ELSE j END k, count(*) FILTER (WHERE l) OVER (PARTITION BY m) n "
      "FROM o JOIN u ON o.x = u.x WHERE p IN (1, 2) QUALIFY q = 1 ORDER BY 1 LIMIT 5",
      "SELECT * EXCLUDE (a), t.* REPLACE (b AS c), src:x.y::string s, arr[0] z, "
      "transform(v, x -> x + 1) w, INTERVAL '1' DAY TO SECOND i, DATE '2020-01-01' d, "
      "ARRAY[1, 2] r, x IS NOT DISTINCT FROM y q, name ILIKE ANY ('a%') m FROM t",
      "SELECT EXTRACT(year FROM d) y, TRIM(BOTH 'x' FROM c) t, f(input => a, b => 'x') n, "
      "-a::numeric(10, 2)[] u, NOT b BETWEEN 1 AND 2 v, 'it''s' s, $$x$$ q, \"Q\".\"R\" r "
      "FROM t UNION SELECT 1",
      "SELECT a.d::date < '2019-07-20'::date d, a.x::int < 5 as t, a.y > 2 as b, "
      "x::array<struct<a int, b map<string, int>>> y, c >> 2 s, x::array<int>>1 f, "
      "double '0' z, 1 AS $$total$$, (SELECT ((1))) w FROM t",
  };
  for (const std::string& seed : seeds) ASSERT_TRUE(parse(seed)) << seed;
  std::mt19937 random(20240613);
  for (int round = 0; round < 40000; ++round) {
    std::string text;
    if (round % 2 == 0) {
      text = seeds[random() % seeds.size()];
      const int edits = 1 + static_cast<int>(random() % 4);
      for (int e = 0; e < edits && !text.empty(); ++e) {
        const std::size_t at = random() % text.size();
        const std::size_t length = 1 + random() % 12;
        switch (random() % 3) {
          case 0:
            text.erase(at, length);
            break;
          case 1:
            text.insert(at, text.substr(random() % text.size(), length));
            break;
          default:
            text.insert(at, fragments[random() % fragments.size()]);
        }
      }
    } else {
      const int pieces = static_cast<int>(random() % 40);
      for (int i = 0; i < pieces; ++i) {
        if (random() % 50 == 0) {
          text.push_back(static_cast<char>(random() % 256));
        } else {
          text += fragments[random() % fragments.size()];
        }
      }
      if (random() % 2) text = "SELECT " + text;
    }
    ParseResult<Document> doc = parse(text);
    // Dropping what was kept, to check and parse again, changes nothing.
    ParseResult<Document> checked = parse_with_budget(text, round % 3 == 0 ? 0 : 256);
    ASSERT_EQ(doc.has_value(), checked.has_value()) << text;
    if (!doc) {
      EXPECT_FALSE(doc.error().message.empty());
      EXPECT_EQ(doc.error().message, checked.error().message) << text;
      continue;
    }
    check_tree(*doc);
    ASSERT_EQ(doc->node_count(), checked->node_count()) << text;
    ASSERT_EQ(doc->tokens().size(), checked->tokens().size()) << text;
    ASSERT_EQ(doc->statement_count(), checked->statement_count()) << text;
    for (const Statement& s : doc->statements()) {
      for (const ProjectionItem& item : s.projection) {
        if (item.expr != kNoNode) (void)doc->render(item.expr);
        if (item.kind == ProjectionKind::QualifiedWildcard) (void)doc->render_object_name(item);
        if (item.kind == ProjectionKind::ExpressionWithAlias) (void)doc->alias(item);
      }
    }
  }
}

}  // namespace
}  // namespace vorn::sql
