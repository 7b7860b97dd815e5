#include "base/user_pattern.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace vorn {
namespace {

std::string repeated(std::string_view piece, std::size_t length) {
  std::string out;
  while (out.size() < length) out += piece;
  out.resize(length);
  return out;
}

// A pattern on a name: whether it matches, or the last line of the error
// that refuses the pattern.
struct Shape {
  std::string pattern;
  std::string subject;
  bool matches = false;
  std::string refused = {};
};

void expect_shapes(const std::vector<Shape>& shapes) {
  for (const Shape& c : shapes) {
    Result<UserPattern> r = UserPattern::compile(c.pattern);
    if (!c.refused.empty()) {
      ASSERT_FALSE(r) << c.pattern;
      const std::string& message = r.error().message();
      EXPECT_EQ(message.substr(message.rfind('\n') + 1), "error: " + c.refused) << c.pattern;
      continue;
    }
    ASSERT_TRUE(r) << c.pattern << ": " << r.error().message();
    EXPECT_EQ(r->is_match(*Utf8View::check(c.subject)), c.matches)
        << c.pattern << " on " << c.subject;
  }
}

TEST(UserPattern, SearchesUnanchoredAndCaseSensitive) {
  auto r = UserPattern::compile("^stg_|orders$");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->is_match("stg_x"), true);
  EXPECT_EQ(r->is_match("fct_orders"), true);
  EXPECT_EQ(r->is_match("x_stg_orders_y"), false);
  EXPECT_EQ(UserPattern::compile("ORD")->is_match("orders"), false);
  EXPECT_EQ(UserPattern::compile("")->is_match("anything"), true);
  EXPECT_FALSE(r->is_match(std::string("stg_\xff", 5)));
}

TEST(UserPattern, ErrorShowsThePatternAMarkerUnderTheFaultAndTheEngineDescription) {
  struct Case {
    std::string pattern;
    std::string message;
  };
  const std::vector<Case> cases = {
      // A group or class still open is reported where the pattern stops.
      {"stg_(orders", "    stg_(orders\n               ^\nerror: missing )"},
      {"[a-z", "    [a-z\n        ^\nerror: missing ]"},
      {"ab)c(", "    ab)c(\n      ^\nerror: unexpected )"},
      {"^(stg)_\\1$", "    ^(stg)_\\1$\n           ^\nerror: invalid escape sequence"},
      {"[*]a**", "    [*]a**\n        ^\nerror: bad repetition operator"},
      {"x(?x)y", "    x(?x)y\n     ^\nerror: invalid perl operator"},
      {"(?<=stg)_", "    (?<=stg)_\n    ^\nerror: invalid perl operator"},
      {"[z-a]", "    [z-a]\n     ^\nerror: invalid character class range"},
      {"a{1001}", "    a{1001}\n     ^\nerror: invalid repetition size"},
      {"stg\\", "    stg\\\n       ^\nerror: trailing \\"},
      // The marker counts characters, not bytes.
      {"é(?P<>x)", "    é(?P<>x)\n     ^\nerror: invalid named capture group"},
      // A named group written the other way is reported as typed.
      {"é(?<>x)", "    é(?<>x)\n     ^\nerror: invalid named capture group"},
      // Control characters are shown escaped, and the marker stays under
      // the fault as printed.
      {"a\ab\x1b(", "    a\\u{7}b\\u{1b}(\n                  ^\nerror: missing )"},
      {"\n\t++", "    \\n\\t++\n        ^\nerror: bad repetition operator"},
      // Bytes that are not UTF-8 are shown as U+FFFD and marked.
      {std::string("ab\xff", 3), "    ab\xef\xbf\xbd\n      ^\nerror: invalid UTF-8"},
  };
  for (const Case& c : cases) {
    auto r = UserPattern::compile(c.pattern);
    ASSERT_FALSE(r) << c.pattern;
    EXPECT_EQ(r.error().message(), "regex parse error:\n" + c.message) << c.pattern;
  }
}

TEST(UserPattern, PatternShapesAreAnsweredOrRefusedWhenCompiled) {
  const std::string name = repeated("customer_orders_", 200);
  std::string alternation = "^(?:";
  std::string last;
  for (int i = 0; i < 1000; ++i) {
    last = "stg_customer_orders_" + std::to_string(i * 7919 % 100000);
    alternation += (i ? "|" : "") + last;
  }
  alternation += ")$";
  std::string bounded_alternation = "^(?:";
  for (int i = 0; i < 200; ++i) {
    bounded_alternation += (i ? "|" : "") + std::string("m") + std::to_string(i) + "_[a-z]{1,20}";
  }
  bounded_alternation += ")$";
  expect_shapes({
      // Nested repetition: exponential for a backtracking matcher.
      {"^([a-z_]+)*$", name, true},
      {"^([a-z_]+)*$", name + "1", false},
      {"^(a|aa)*$", std::string(60, 'a') + "b", false},
      {"(x+x+)+y", std::string(60, 'x'), false},
      {"^(\\w+\\s?)*$", repeated("word ", 150) + "!", false},
      {"^(?:[a-z0-9]+_?)*$", repeated("stg_orders_v2_", 199) + "-", false},
      // Bounded counts on a class, up to the engine's bound of 1,000.
      {"[a-z_]{1,200}$", name, true},
      {"^[a-z_]{1,200}$", name + "x", false},
      {"^[a-z_]{1000}$", repeated("a_", 1000), true},
      {"^\\w{1,50}$", name.substr(0, 49) + "é", true},
      {"^\\w{1,50}$", name.substr(0, 50) + "é", false},
      {"\\d{1,1000}", "v2", true},
      {"a{1001}", "a", false, "invalid repetition size"},
      // Nested counts multiply.
      {"^(?:[a-z]{1,10}_?){1,100}$", name, true},
      {"^(?:[a-z]{1,10}_?){1,100}$", name + "-", false},
      {"^([a-z]{1,20}_){1,10}$", "stg_orders_", true},
      {"(\\w{1,50}){1,50}$", "x", false, "invalid repetition size"},
      {"(.{0,2000}){0,2000}z", "z", false, "invalid repetition size"},
      {"^(?:.?){0,1000}$", std::string(999, 'x'), true},
      {"^(?:.?){0,1000}$", std::string(1001, 'x'), false},
      {"^(?:.?){0,2000}$", "x", false, "invalid repetition size"},
      // A program above the budget.
      {"\\w{1,1000}", "x", false, "pattern too large - compile failed"},
      {"^\\w{1,200}$", "x", false, "pattern too large - compile failed"},
      {"\\pL{1,1000}", "x", false, "pattern too large - compile failed"},
      {"^(\\w{1,100}){1,10}$", "x", false, "pattern too large - compile failed"},
      // An agent's list of models.
      {alternation, last, true},
      {alternation, last + "x", false},
      {bounded_alternation, "m199_orders", true},
      {bounded_alternation, "m200_orders", false},
  });
}

TEST(UserPattern, SyntaxAndUnicodeClasses) {
  expect_shapes({
      // Inline flags.
      {"(?i)ORDERS$", "fct_orders", true},
      {"(?i:STG)_ORDERS", "stg_orders", false},
      {"(?s)a.b", "a\nb", true},
      {"a.b", "a\nb", false},
      {"(?m)^b+$", "a\nbb", true},
      {"(?i)^ÉTÉ$", "été", true},
      // \w, \d and \s are the Unicode classes, inside a class and out, on
      // ASCII names and others alike.
      {"^\\w+$", "café_crème", true},
      {"^\\w+$", "stg_orders2", true},
      {"^\\w+$", "stg-orders", false},
      {"^[\\w-]+$", "stg-orders_é", true},
      {"^[^\\W]+$", "ß_1", true},
      {"\\W", "ǅ\u0301_\u200d", false},  // a titlecase letter, a mark, Join_Control
      {"^\\d+$", "٣٤", true},
      {"^\\D+$", "a٣", false},
      {"^[\\d.]+$", "1.٣", true},
      {"\\s", "a\u00a0b", true},
      {"\\s", "a\u200bb", false},  // zero width space is not White_Space
      {"\\s", "a\vb", true},
      {"^\\S+$", "a\u3000b", false},
      {"^[\\S]+$", "ab\u00e9", true},
      {"^[\\S]+$", "a b", false},
      {"^\\p{Lu}\\p{Ll}+$", "Éclair", true},
      // The engine's own ASCII readings.
      {"\\bstg\\b", "x_stg", false},
      {"^[[:alpha:]_]+$", "ab_cd", true},
      // Groups, quoting, escapes, lazy and bounded repetition.
      {"^(?:stg|int)_(?<what>[a-z]+)$", "int_orders", true},
      {"^(?P<what>[a-z]+)_v2$", "orders_v2", true},
      {"^[]a]+$", "]a]", true},
      {"\\Qa.b\\E+$", "xa.bbb", true},
      {"\\Qa.b\\E+$", "xa-bb", false},
      {"stg\\Q.x", "a_stg.x", true},
      {"^\\x{41}+\\101$", "AAA", true},
      {"^a{2,3}?$", "aaa", true},
      {"^.{0,1000}?_v2$", repeated("orders_", 190) + "_v2", true},
      // Perl constructs that need backtracking, or that this engine lacks.
      {"a++", "a", false, "bad repetition operator"},
      {"(?x) stg", "stg", false, "invalid perl operator"},
      {"(?|(a)|(b))", "a", false, "invalid perl operator"},
      {"(?>a)", "a", false, "invalid perl operator"},
      {"(?=a)", "a", false, "invalid perl operator"},
      {"(a)(?1)", "a", false, "invalid perl operator"},
      {"(?<n>a)\\k<n>", "aa", false, "invalid escape sequence"},
      {"\\p{Alphabetic}", "a", false, "invalid character class range"},
      {"(*FAIL)|a", "a", false, "no argument for repetition operator"},
  });
}

// The versions of the engine on the systems vorn is built for read some of
// these differently on their own; each must give the same answer on all.
TEST(UserPattern, SameAnswersOnEveryEngineVersion) {
  expect_shapes({
      {"^(?<n>stg)_", "stg_orders", true},
      {"^(?<café>a)$", "a", true},
      {"^(?P<n>a)(?P<n>b)$", "ab", true},
      {"(?<>a)", "a", false, "invalid named capture group"},
      {"(?<=a)b", "ab", false, "invalid perl operator"},
      {"(?<!a)b", "cb", false, "invalid perl operator"},
      {"(?<", "a", false, "invalid perl operator"},
      // Braces that are no count are literal text.
      {"^a{,3}$", "a{,3}", true},
      {"^a{,3}$", "aaa", false},
      {"^a{ 2 , }$", "a{ 2 , }", true},
      {"^a{,3}+$", "a{,3}}", true},
      {"^a{,3}+$", "}", false},
      {"^a{2,$", "a{2,", true},
      // `.` stops at a line feed only.
      {"^.+$", "a\u2028b", true},
      {"^.+$", "a\rb", true},
  });
}

TEST(UserPattern, SharedPatternSearchedFromManyThreads) {
  auto ascii = UserPattern::compile("^f[0-9]+$");
  auto unicode = UserPattern::compile("^\\w+_\\d+$");
  ASSERT_TRUE(ascii && unicode);
  std::vector<std::thread> threads;
  std::vector<int> ok(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        const std::string name = "f" + std::to_string(t * 10000 + i);
        const std::string other = (i % 2 ? "é" : "e") + name + "_" + std::to_string(i);
        if (*ascii->is_match(name) && !*ascii->is_match(other) && *unicode->is_match(other)) {
          ++ok[t];
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(ok[t], 2000);
}

}  // namespace
}  // namespace vorn
