/*
 * Tests extract_select_columns, which parses SQL and returns one lineage entry per item of the
 * first plain SELECT list. show renders each entry as a compact string, so a case gives its
 * expected entries in SELECT order and a failure prints them readably. A parse failure is turned
 * into a single string made from the error's first cause. The cases cover projection and
 * expression forms, quoting, comments, warehouse and other dialect syntax, statements that give no
 * entries, error positions and a very long operator chain.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "column_lineage/column_lineage.hpp"
#include "sql/parser.hpp"

namespace vorn {
namespace {

// One entry as "output [q|column, column] = expression"; no "= ..." when the
// entry has no expression.
std::string show(const ColumnLineageEntry& e) {
  std::string s = e.output_column + " [";
  for (std::size_t i = 0; i < e.source_columns.size(); ++i) {
    if (i > 0) s += ", ";
    // A model is set only for a qualified source: o.amount shows as o|amount, while a bare amount
    // shows as amount.
    if (e.source_columns[i].model) s += *e.source_columns[i].model + "|";
    s += e.source_columns[i].column;
  }
  s += "]";
  if (e.expression) s += " = " + *e.expression;
  return s;
}

std::vector<std::string> entries_of(const std::string& sql) {
  Result<std::vector<ColumnLineageEntry>> entries = extract_select_columns(sql);
  // The first cause carries the parser's message with its line and column; at(0) throws if the
  // error has no cause.
  if (!entries) return {"error: " + entries.error().causes().at(0)};
  std::vector<std::string> shown;
  for (const ColumnLineageEntry& e : *entries) shown.push_back(show(e));
  return shown;
}

// An empty entries list means the SQL gave no usable SELECT list, which is different from an error
// string.
struct Case {
  std::string sql;
  std::vector<std::string> entries;
};

void check(const std::vector<Case>& cases) {
  // The SQL is streamed into a failure so the failing case can be found among many.
  for (const Case& c : cases) EXPECT_EQ(entries_of(c.sql), c.entries) << c.sql;
}

// Bare wildcards get no sources and no expression. A table wildcard's source is its qualifier with
// column *. An unaliased expression is named by its own text, as with coalesce(x, y). A trailing
// comma before FROM is accepted. A three-part name such as s.o.amount keeps the whole text as its
// column and has no model.
TEST(ExtractSelectColumns, ProjectionKinds) {
  check({
      {"SELECT *", {"* []"}},
      {"SELECT * FROM t", {"* []"}},
      {"SELECT o.* FROM orders o", {"o.* [o|*]"}},
      {"SELECT \"S\".t.* FROM s.t", {"\"S\".t.* [\"S\".t|*]"}},
      {"SELECT amount", {"amount [amount] = amount"}},
      {"SELECT o.amount FROM orders o", {"amount [o|amount] = o.amount"}},
      {"SELECT s.o.amount", {"amount [s.o.amount] = s.o.amount"}},
      {"SELECT a + b AS total", {"total [a, b] = a + b"}},
      {"SELECT a + b total", {"total [a, b] = a + b"}},
      {"SELECT amount AS amount", {"amount [amount] = amount"}},
      {"SELECT count(*) AS n", {"n [] = count(*)"}},
      {"SELECT coalesce(x, y)", {"coalesce(x, y) [x, y] = coalesce(x, y)"}},
      {"SELECT a, b, FROM t", {"a [a] = a", "b [b] = b"}},
  });
}

// Sources come only from some forms. Casts, calls, CASE, arithmetic, comparison and logical
// operators add theirs. Unary operators, parentheses, IS NULL, NOT, BETWEEN, IN, LIKE and EXISTS
// add none here. In CASE k WHEN 1 THEN y, the operand k is not a source; only y is.
TEST(ExtractSelectColumns, ExpressionKinds) {
  check({
      {"SELECT CASE WHEN x > 0 THEN y ELSE z END AS w",
       {"w [x, y, z] = CASE WHEN x > 0 THEN y ELSE z END"}},
      {"SELECT CASE k WHEN 1 THEN y END AS w", {"w [y] = CASE k WHEN 1 THEN y END"}},
      // Conditions first, then results, then ELSE.
      {"SELECT CASE WHEN a THEN b WHEN c THEN d ELSE e END AS x",
       {"x [a, c, b, d, e] = CASE WHEN a THEN b WHEN c THEN d ELSE e END"}},
      {"SELECT -a, (a), a IS NULL, NOT a AS n, +b AS p",
       {"-a [] = -a", "(a) [] = (a)", "a IS NULL [] = a IS NULL", "n [] = NOT a", "p [] = +b"}},
      {"SELECT CAST(a AS int) AS x, TRY_CAST(b AS varchar(10)) y, SAFE_CAST(c AS STRING), "
       "d::numeric(10,2) AS e",
       {"x [a] = CAST(a AS int)", "y [b] = TRY_CAST(b AS varchar(10))",
        "SAFE_CAST(c AS STRING) [c] = SAFE_CAST(c AS STRING)", "e [d] = d::numeric(10,2)"}},
      {"SELECT round(sum(o.amount * 1.1), 2) AS total",
       {"total [o|amount] = round(sum(o.amount * 1.1), 2)"}},
      {"SELECT a || b AS c, a % b, a <=> b AS e, j -> 'x' ->> 'y' AS f, a AND b OR c AS g",
       {"c [a, b] = a || b", "a % b [a, b] = a % b", "e [a, b] = a <=> b",
        "f [j] = j -> 'x' ->> 'y'", "g [a, b, c] = a AND b OR c"}},
      // Wildcard and qualified-wildcard arguments add nothing; nor does a
      // subquery argument or a call without an argument list.
      {"SELECT count(t.*) AS n, count(DISTINCT a) AS d, f((SELECT max(x) FROM t)) AS s, "
       "g(SELECT y FROM u) AS q, CURRENT_DATE AS today, current_timestamp",
       {"n [] = count(t.*)", "d [a] = count(DISTINCT a)", "s [] = f((SELECT max(x) FROM t))",
        "q [] = g(SELECT y FROM u)", "today [] = CURRENT_DATE",
        "current_timestamp [] = current_timestamp"}},
      {"SELECT f(input => a, mode => 'x') AS r, flatten(input => t.v) AS fl",
       {"r [a] = f(input => a, mode => 'x')", "fl [t|v] = flatten(input => t.v)"}},
      {"SELECT a BETWEEN 1 AND 2 AS bt, y IN (1, 2) AS i, s LIKE 'a%' ESCAPE '!' AS l, "
       "EXISTS (SELECT 1) AS e, x NOT IN (SELECT x FROM t) AS ni",
       {"bt [] = a BETWEEN 1 AND 2", "i [] = y IN (1, 2)", "l [] = s LIKE 'a%' ESCAPE '!'",
        "e [] = EXISTS (SELECT 1)", "ni [] = x NOT IN (SELECT x FROM t)"}},
  });
}

// Output names and source columns lose their quotes, and a doubled quote becomes one, while the
// expression keeps the text exactly as written. Keywords used as names and any mix of letter case
// pass through unchanged.
TEST(ExtractSelectColumns, NamesAsWritten) {
  check({
      {"SELECT \"Order Id\", o.\"Amount\" AS \"Total\", `x`.`y`, \"a\"\"b\"",
       {"Order Id [Order Id] = \"Order Id\"", "Total [o|Amount] = o.\"Amount\"",
        "y [x|y] = `x`.`y`", "a\"b [a\"b] = \"a\"\"b\""}},
      {"select Date, value, \"select\" AS kw, ORDER_ID, o.From from t",
       {"Date [Date] = Date", "value [value] = value", "kw [select] = \"select\"",
        "ORDER_ID [ORDER_ID] = ORDER_ID", "From [o|From] = o.From"}},
      {"SeLeCt CoAlEsCe(A, b) As Mixed FrOm t", {"Mixed [A, b] = CoAlEsCe(A, b)"}},
  });
}

// Comments and runs of white space between the tokens a, + and b collapse to single spaces in the
// expression text, yet f( x ) keeps its inner spaces. A // on the line ends it like a comment.
TEST(ExtractSelectColumns, CommentsAndWhiteSpace) {
  check({
      {"SELECT a   +\n  /* c */ b -- t\n AS s", {"s [a, b] = a + b"}},
      {"-- head\nSELECT\n\tcoalesce(x,y)\n\nFROM t", {"coalesce(x,y) [x, y] = coalesce(x,y)"}},
      {"SELECT f( x ) AS f // trailing\n FROM t", {"f [x] = f( x )"}},
  });
}

// Clauses around the list, such as WITH, DISTINCT ON, TOP, SAMPLE, QUALIFY, GROUP BY ALL, LIMIT
// and OFFSET, parse but add no entries. EXCLUDE, REPLACE, EXCEPT and RENAME leave plain wildcard
// entries. Path and subscript access gives no sources, and lambda parameters are not sources.
// OVER, FILTER, WITHIN GROUP and ORDER BY inside a call add nothing beyond the call's own
// arguments.
TEST(ExtractSelectColumns, WarehouseConstructs) {
  check({
      {"WITH a AS (SELECT 1 AS x), b (y) AS MATERIALIZED (SELECT 2) "
       "SELECT DISTINCT a.x FROM a ORDER BY 1 LIMIT 5",
       {"x [a|x] = a.x"}},
      {"WITH RECURSIVE r AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT n FROM r",
       {"n [n] = n"}},
      {"SELECT TOP 10 PERCENT a FROM t", {"a [a] = a"}},
      {"SELECT DISTINCT ON (a) a, b FROM t", {"a [a] = a", "b [b] = b"}},
      {"SELECT * EXCLUDE (a, b), t.* REPLACE (x + 1 AS x), * EXCEPT (c), * RENAME (a AS b), "
       "* EXCLUDE a, * EXCLUDE a RENAME b AS c FROM t",
       {"* []", "t.* [t|*]", "* []", "* []", "* []", "* []"}},
      {"SELECT src:customer.name::string AS name, arr[0] AS first, v:a[1]:b AS deep",
       {"name [] = src:customer.name::string", "first [] = arr[0]", "deep [] = v:a[1]:b"}},
      {"SELECT transform(arr, x -> x + 1) AS t, filter(m, (k, v) -> v > 0) AS f",
       {"t [arr] = transform(arr, x -> x + 1)", "f [m] = filter(m, (k, v) -> v > 0)"}},
      {"SELECT sum(amount) OVER (PARTITION BY c ORDER BY d) AS running, "
       "count(x) FILTER (WHERE y > 0) AS n, "
       "percentile_cont(0.5) WITHIN GROUP (ORDER BY p) AS med, "
       "first_value(v IGNORE NULLS) OVER w AS fv, "
       "lag(v) IGNORE NULLS OVER (ORDER BY t) AS l FROM t WINDOW w AS (ORDER BY t)",
       {"running [amount] = sum(amount) OVER (PARTITION BY c ORDER BY d)",
        "n [x] = count(x) FILTER (WHERE y > 0)",
        "med [] = percentile_cont(0.5) WITHIN GROUP (ORDER BY p)",
        "fv [v] = first_value(v IGNORE NULLS) OVER w",
        "l [v] = lag(v) IGNORE NULLS OVER (ORDER BY t)"}},
      {"SELECT NTH_VALUE(x, 2) FROM FIRST OVER (ORDER BY y) AS second, z FROM t",
       {"second [x] = NTH_VALUE(x, 2) FROM FIRST OVER (ORDER BY y)", "z [z] = z"}},
      {"SELECT array_agg(x ORDER BY y DESC) AS xs, listagg(n, ',') WITHIN GROUP (ORDER BY n) "
       "AS l, group_concat(a SEPARATOR ';') AS g",
       {"xs [x] = array_agg(x ORDER BY y DESC)",
        "l [n] = listagg(n, ',') WITHIN GROUP (ORDER BY n)",
        "g [a] = group_concat(a SEPARATOR ';')"}},
      {"SELECT a FROM t SAMPLE (10), LATERAL FLATTEN(input => t.v) f WHERE x = 1 "
       "QUALIFY row_number() OVER (PARTITION BY a ORDER BY b) = 1 GROUP BY ALL "
       "ORDER BY a NULLS LAST LIMIT 10 OFFSET 5",
       {"a [a] = a"}},
  });
}

// Typed literals, intervals, ARRAY[...] elements and placeholders give no sources, while a bare
// word like interval is a column. EXTRACT, IS DISTINCT FROM, ILIKE ANY, AT TIME ZONE and COLLATE
// give none, but SUBSTRING, TRIM and POSITION give their column argument. 'C:\' still ends at its
// quote, so x after it is its own item. In the error case, '1' after "SELECT t." is column 10,
// counting from 1.
TEST(ExtractSelectColumns, OtherDialects) {
  check({
      {"SELECT TIMESTAMP '2020-01-01 00:00:00' AS ts, DATE '2020-01-01' AS d, "
       "INTERVAL '1' DAY AS i, INTERVAL '1 day' AS i2, INTERVAL 3 HOUR AS i3, "
       "INTERVAL '1' DAY TO SECOND AS i4, interval AS plain",
       {"ts [] = TIMESTAMP '2020-01-01 00:00:00'", "d [] = DATE '2020-01-01'",
        "i [] = INTERVAL '1' DAY", "i2 [] = INTERVAL '1 day'", "i3 [] = INTERVAL 3 HOUR",
        "i4 [] = INTERVAL '1' DAY TO SECOND", "plain [interval] = interval"}},
      {"SELECT ARRAY[a, b] AS arr, ROW(a, b) AS r, CAST(x AS ROW(a INT, b VARCHAR)) AS c, "
       "CAST(y AS ARRAY(INTEGER)) AS d, z::ARRAY<STRUCT<a INT64>> AS e, "
       "w::decimal(10, 2)[] AS f, v::double precision AS g, "
       "u::timestamp with time zone AS h",
       {"arr [] = ARRAY[a, b]", "r [a, b] = ROW(a, b)", "c [x] = CAST(x AS ROW(a INT, b VARCHAR))",
        "d [y] = CAST(y AS ARRAY(INTEGER))", "e [z] = z::ARRAY<STRUCT<a INT64>>",
        "f [w] = w::decimal(10, 2)[]", "g [v] = v::double precision",
        "h [u] = u::timestamp with time zone"}},
      {"SELECT STRUCT(a AS x, b.c AS y) AS s", {"s [a, b|c] = STRUCT(a AS x, b.c AS y)"}},
      {"SELECT t.x FROM UNNEST(arr) AS t(x) CROSS JOIN UNNEST(ARRAY[1, 2]) WITH ORDINALITY",
       {"x [t|x] = t.x"}},
      {"SELECT EXTRACT(year FROM d) AS y, a IS NOT DISTINCT FROM b AS same, "
       "name ILIKE ANY ('a%', 'b%') AS m, ts AT TIME ZONE 'UTC' AS u, "
       "s COLLATE \"C\" AS c, x IS DISTINCT FROM y AS diff",
       {"y [] = EXTRACT(year FROM d)", "same [] = a IS NOT DISTINCT FROM b",
        "m [] = name ILIKE ANY ('a%', 'b%')", "u [] = ts AT TIME ZONE 'UTC'",
        "c [] = s COLLATE \"C\"", "diff [] = x IS DISTINCT FROM y"}},
      {"SELECT SUBSTRING(name FROM 1 FOR 3) AS s, TRIM(BOTH 'x' FROM code) AS t, "
       "POSITION('a' IN word) AS p, substr(name, 1, 2) AS q",
       {"s [name] = SUBSTRING(name FROM 1 FOR 3)", "t [code] = TRIM(BOTH 'x' FROM code)",
        "p [word] = POSITION('a' IN word)", "q [name] = substr(name, 1, 2)"}},
      {"SELECT 'it''s' AS a, 'a\\'b' AS b, $$x'y$$ AS d, $tag$z$tag$ AS t, E'\\n' AS e, "
       "N'x' AS n, X'ff' AS h",
       {"a [] = 'it''s'", "b [] = 'a\\'b'", "d [] = $$x'y$$", "t [] = $tag$z$tag$", "e [] = E'\\n'",
        "n [] = N'x'", "h [] = X'ff'"}},
      {"SELECT 'C:\\' AS p, x FROM t", {"p [] = 'C:\\'", "x [x] = x"}},
      {"SELECT t.$1 AS a, $2 FROM @stage t", {"a [t|$1] = t.$1", "$2 [] = $2"}},
      {"SELECT ? AS p, $1 AS q, :name AS r, @v AS s, {'a': 1} AS o",
       {"p [] = ?", "q [] = $1", "r [] = :name", "s [] = @v", "o [] = {'a': 1}"}},
      {"SELECT a DIV b AS d, a MOD 2 AS m, -1.5e3 AS n, .5 AS h",
       {"d [a, b] = a DIV b", "m [a] = a MOD 2", "n [] = -1.5e3", "h [] = .5"}},
      {"SELECT t.1", {"error: Expected a field name after '.', found '1' at line 1, column 10"}},
  });
}

// Empty text, set operations, VALUES, INSERT, CREATE and a parenthesized query give no entries
// rather than an error. Only the first statement counts, so text after the first semicolon causes
// no error. A UNION inside a FROM subquery does not stop extraction. For "SELECT (a", the end of
// input lies after nine characters, so it is reported at column 10.
TEST(ExtractSelectColumns, OnlyAPlainFirstSelectCounts) {
  check({
      {"", {}},
      {"  -- only a comment\n", {}},
      {"SELECT a UNION SELECT b", {}},
      {"SELECT a FROM t EXCEPT SELECT a FROM u", {}},
      {"VALUES (1)", {}},
      {"INSERT INTO t SELECT a FROM u", {}},
      {"CREATE TABLE t AS SELECT a FROM u", {}},
      {"(SELECT a)", {}},
      {"SELECT a; SELECT b", {"a [a] = a"}},
      {"SELECT a; this is not sql", {"a [a] = a"}},
      {"SELECT a FROM (SELECT b FROM t UNION SELECT c FROM u) s", {"a [a] = a"}},
      {"SELECT (a", {"error: Expected ',' or ')', found end of input at line 1, column 10"}},
  });
}

// The error's message is a fixed summary, and the parser's message is its only cause. Column 8 is
// the opening quote of the unterminated literal.
TEST(ExtractSelectColumns, ParseErrorsCarryTheParserMessageAsCause) {
  Result<std::vector<ColumnLineageEntry>> r = extract_select_columns("SELECT 'x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Failed to parse SQL");
  EXPECT_EQ(r.error().causes(),
            std::vector<std::string>{"Unterminated string literal at line 1, column 8"});
}

// n operands joined by + make one entry whose sources keep their textual order: a0 unqualified
// first, then t.a1 through t.a99999. Walking an expression nested this deeply recursively could
// exhaust the call stack.
TEST(ExpressionSourceColumns, LongChainsAreWalkedWithoutRecursion) {
  const std::size_t n = 100000;
  std::string sql = "SELECT a0";
  // Terms 1 to n-1 are qualified with t, so the last term is t.a99999.
  for (std::size_t i = 1; i < n; ++i) sql += " + t.a" + std::to_string(i);
  sql += " AS total";
  Result<std::vector<ColumnLineageEntry>> entries = extract_select_columns(sql);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1u);
  const std::vector<SourceColumnRef>& refs = (*entries)[0].source_columns;
  ASSERT_EQ(refs.size(), n);
  EXPECT_EQ(refs.front(), (SourceColumnRef{std::nullopt, "a0"}));
  EXPECT_EQ(refs.back(), (SourceColumnRef{"t", "a99999"}));
}

}  // namespace
}  // namespace vorn
