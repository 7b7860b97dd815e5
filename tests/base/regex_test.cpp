#include "base/regex.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace vorn {
namespace {

std::vector<std::string> texts(const std::vector<RegexMatch>& ms, std::string_view s) {
  std::vector<std::string> out;
  for (const auto& m : ms) out.emplace_back(m.group(s, 0));
  return out;
}

TEST(Regex, UserPatternSearchesUnanchored) {
  auto r = Regex::compile_user("^stg_|orders$");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->is_match("stg_x"), true);
  EXPECT_EQ(r->is_match("fct_orders"), true);
  EXPECT_EQ(r->is_match("x_stg_orders_y"), false);
  // Case-sensitive by default.
  EXPECT_EQ(Regex::compile_user("ORD")->is_match("orders"), false);
}

TEST(Regex, CompileErrorShowsPatternMarkerAndEngineMessage) {
  auto r = Regex::compile_user("stg_(orders");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "regex parse error:\n    stg_(orders\n               ^\n"
            "error: missing closing parenthesis");
  // The marker counts characters, not bytes.
  auto u = Regex::compile_user("é[");
  ASSERT_FALSE(u);
  EXPECT_EQ(
      u.error().message(),
      "regex parse error:\n    é[\n      ^\nerror: missing terminating ] for character class");
}

struct UserMatchCase {
  std::string pattern;
  std::string subject;
  bool matches;
};

void expect_user_matches(const std::vector<UserMatchCase>& cases) {
  for (const UserMatchCase& c : cases) {
    auto r = Regex::compile_user(c.pattern);
    ASSERT_TRUE(r) << c.pattern << ": " << r.error().message();
    const Utf8View subject = *Utf8View::check(c.subject);
    EXPECT_EQ(r->is_match(subject), c.matches) << c.pattern << " on " << c.subject;
  }
}

std::string repeated(std::string_view piece, std::size_t length) {
  std::string out;
  while (out.size() < length) out += piece;
  out.resize(length);
  return out;
}

TEST(Regex, NestedRepetitionIsDecidedOnLongNames) {
  // Patterns whose backtracking grows exponentially with a name they do not
  // match; they used to fail the search with "match limit exceeded".
  const std::string name = repeated("customer_orders_", 200);
  expect_user_matches({
      {"^([a-z_]+)*$", name, true},
      {"^([a-z_]+)*$", name + "1", false},
      {"([a-z_]+)*$", name + "1", true},  // unanchored: the empty match at the end
      {"^([a-z_]+)*_$", name + "1", false},
      {"^(a|aa)*$", std::string(60, 'a'), true},
      {"^(a|aa)*$", std::string(60, 'a') + "b", false},
      {"^(?:[a-z0-9]+_?)*$", repeated("stg_orders_v2_", 200), true},
      {"^(?:[a-z0-9]+_?)*$", repeated("stg_orders_v2_", 199) + "-", false},
      {"(x+x+)+y", std::string(60, 'x'), false},
      {"(x+x+)+y", std::string(60, 'x') + "y", true},
      {"^(\\w+\\s?)*$", repeated("word ", 150) + "!", false},
      {"^(?:(?:[a-z]|_)+){2,}$", name, true},
      // Hundreds of states at once: more than the matcher's first workspace.
      {"^(?:a{0,300}b?)*c$", std::string(250, 'a') + "c", true},
      {"^(?:a{0,300}b?)*c$", std::string(250, 'a') + "d", false},
  });
}

TEST(Regex, UserPatternsKeepTheirSyntax) {
  expect_user_matches({
      // Inline flags.
      {"(?i)ORDERS$", "fct_orders", true},
      {"(?i:STG)_orders", "stg_orders", true},
      {"(?i:STG)_ORDERS", "stg_orders", false},
      {"(?s)a.b", "a\nb", true},
      {"a.b", "a\nb", false},
      {"(?m)^b+$", "a\nbb", true},
      {"(?x) stg _ \\d+  # a comment", "stg_12", true},
      {"(?x)stg_ # a comment to the end", "my_stg_x", true},
      {"(?x) [ ]+ ", "a b", true},
      // Unicode classes and case folding.
      {"^\\w+$", "café_crème", true},
      {"^\\p{Lu}\\p{Ll}+$", "Éclair", true},
      {"^\\d+$", "٣٤", true},
      {"\\s", "a\u00a0b", true},
      {"(?i)^ÉTÉ$", "été", true},
      {"\\bstg\\b", "x_stg", false},
      // Lazy and bounded repetition.
      {"^a{2,3}?$", "aaa", true},
      {"^a{2,3}?$", "aaaa", false},
      {"^.{0,2000}?_v2$", repeated("orders_", 190) + "_v2", true},
      {"^a{3,}$", "aa", false},
      {"^a{3,}?$", "aaaa", true},
      {"^x+?y", "xxxy", true},
      {"^x+y$", "y", false},
      {"^é+$", "éé", true},
      {"^\\d{2,}+$", "2024", true},
      {"^[a-z]++_", "stg_x", true},
      {"^[a-z]++_", "_x", false},
      // Groups, alternation, classes and quoting.
      {"^(?:stg|int)_(?<what>[a-z]+)$", "int_orders", true},
      {"^(?|(a)|(b))+c$", "abac", true},
      {"^[]a]+$", "]a]", true},
      {"^[^]a]+$", "bcd", true},
      {"^[[:alpha:]_]+$", "ab_cd", true},
      {"^[\\Q]\\E]+$", "]]", true},
      {"\\Qa.b\\E+$", "xa.bbb", true},
      {"\\Qa.b\\E+$", "xa.a.b", true},
      {"\\Qa.b\\E+$", "xa-bb", false},
      {"\\Qa.b\\E+$", "xa.", false},
      {"stg\\Q.x", "a_stg.x", true},  // quoted to the end
      {"stg\\Q.x", "a_stgax", false},
      {"^\\x{41}+\\x42$", "AAB", true},
      {"^\\101+$", "AA", true},
      {"(*UCP)(*LIMIT_MATCH=1)^\\w+$", "ab", true},
      {"(*FAIL)|orders", "fct_orders", true},
      {"", "anything", true},
  });
}

TEST(Regex, PatternsThatNeedBacktrackingAreRefusedWhenCompiled) {
  struct Case {
    std::string pattern;
    std::string error;  // the last line of the message
  };
  const std::vector<Case> cases = {
      {"(a)\\1", "error: back-references are not supported"},
      {"(?<n>a)\\k<n>", "error: back-references are not supported"},
      {"(?P<n>a)(?P=n)", "error: back-references are not supported"},
      {"(a)\\g{-1}", "error: back-references are not supported"},
      {"a(?R)?b", "error: recursion and subroutine calls are not supported"},
      {"(a)(?1)", "error: recursion and subroutine calls are not supported"},
      {"(a)\\g<1>", "error: recursion and subroutine calls are not supported"},
      {"(?(1)a|b)(a)", "error: conditional groups are not supported"},
      {"(?(?=a)a|b)", "error: conditional groups are not supported"},
      {"^(?!tmp_)", "error: look-around assertions are not supported"},
      {"(?<=stg)_", "error: look-around assertions are not supported"},
      {"(*pla:a)", "error: look-around assertions are not supported"},
      {"(?>a|ab)c", "error: atomic groups are not supported"},
      {"(ab)++", "error: possessive repetition of a group is not supported"},
      {"a(*COMMIT)b", "error: backtracking control verbs are not supported"},
      {"(*MARK:x)a", "error: backtracking control verbs are not supported"},
      {"(*ACCEPT)", "error: backtracking control verbs are not supported"},
      {"(?C1)a", "error: callouts are not supported"},
      {"(*sr:\\d+)", "error: script runs are not supported"},
      {"a\\Kb", "error: \\K is not supported"},
      {"a\\Cb", "error: \\C is not supported"},
      {"(*NOTEMPTY)a*", "error: (*NOTEMPTY) and (*NOTEMPTY_ATSTART) are not supported"},
  };
  for (const Case& c : cases) {
    auto r = Regex::compile_user(c.pattern);
    ASSERT_FALSE(r) << c.pattern;
    const std::string& message = r.error().message();
    EXPECT_EQ(message.substr(message.rfind('\n') + 1), c.error) << c.pattern;
  }
  // The whole message, in the form of a syntax error, marking the construct.
  auto r = Regex::compile_user("^(stg)_\\1$");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "regex parse error:\n    ^(stg)_\\1$\n           ^\n"
            "error: back-references are not supported");
  // The same texts as plain characters are fine.
  for (std::string_view ok : {"\\Q(?=a)\\E", "[(?=]", "(?x) # (?=a)\nb", "[\\1]", "a++"}) {
    EXPECT_TRUE(Regex::compile_user(ok)) << ok;
  }
}

TEST(Regex, InvalidUtf8SubjectIsAnError) {
  auto r = Regex::compile_user("a");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->is_match(std::string("a\xff", 2)));
  EXPECT_TRUE(Regex::compile_fixed("a").find_all(std::string("a\xff", 2)).empty());
  EXPECT_EQ(Regex::compile_fixed("a").replace_all(std::string("a\xff", 2), "b"),
            std::string("a\xff", 2));
}

TEST(Regex, CheckedTextIsSearchedAsTheSameText) {
  const Regex word = Regex::compile_fixed(R"((\w)\w*)");
  auto user = Regex::compile_user("é$");
  ASSERT_TRUE(user);
  for (const std::string s : {"", "café\u00a0crème", "x_1\u0301 €5 été", "\u3000 "}) {
    const Utf8View checked = *Utf8View::check(s);
    EXPECT_EQ(texts(word.find_all(checked), s), texts(word.find_all(s), s)) << s;
    EXPECT_EQ(word.replace_all(checked, "<$1>"), word.replace_all(s, "<$1>")) << s;
    EXPECT_EQ(user->is_match(checked), user->is_match(s)) << s;
  }
  EXPECT_EQ(word.replace_all(*Utf8View::check("été x"), "<$1>"), "<é> <x>");
}

TEST(Regex, FixedPatternsUseUnicodeWordAndSpaceClasses) {
  const Regex word = Regex::compile_fixed(R"((\w+)\s*\()");
  const std::string s = "café\u00a0( x_1\u0301(";  // NBSP, then a combining accent
  auto all = word.find_all(s);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].group(s, 1), "café");
  EXPECT_EQ(all[1].group(s, 1), "x_1\u0301");

  // Inside a class the translation stays a valid class member list.
  const Regex cls = Regex::compile_fixed(R"([\w_]+|[^\s]+)");
  const std::string t = "ab_ü -";
  EXPECT_EQ(texts(cls.find_all(t), t), (std::vector<std::string>{"ab_ü", "-"}));

  // Escaped backslashes and quoted text are left alone.
  const Regex lit = Regex::compile_fixed(R"(\\w\Q\s\E)");
  const std::string u = R"(x\w\s)";
  EXPECT_EQ(texts(lit.find_all(u), u), (std::vector<std::string>{R"(\w\s)"}));
}

TEST(Regex, FindAllAdvancesPastEmptyMatches) {
  const Regex r = Regex::compile_fixed("a*");
  const std::string s = "baaéa";
  EXPECT_EQ(texts(r.find_all(s), s), (std::vector<std::string>{"", "aa", "", "a", ""}));
  const Regex none = Regex::compile_fixed("x");
  EXPECT_TRUE(none.find_all("").empty());
}

TEST(Regex, FindFromOffsetAndGroups) {
  const Regex r = Regex::compile_fixed("(a)|(b)");
  const std::string s = "xxb a";
  auto m = r.find(s, 0);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->start(), 2u);
  EXPECT_FALSE(m->groups[1]);
  EXPECT_EQ(m->group(s, 2), "b");
  EXPECT_EQ(m->group(s, 1), "");
  EXPECT_EQ(r.find(s, 3)->start(), 4u);
  EXPECT_FALSE(r.find(s, 5));
  EXPECT_EQ(r.group_count(), 2u);
}

TEST(Regex, ReplaceAllExpandsGroupReferences) {
  const Regex r = Regex::compile_fixed(R"(\{\{\s*([a-zA-Z_][a-zA-Z0-9_]*)\s*\}\})");
  EXPECT_EQ(r.replace_all("a {{ x }} b {{y_2}} {{ 1 }}", "$1"), "a x b y_2 {{ 1 }}");
  const Regex named = Regex::compile_fixed("(?<k>[a-z]+)=([0-9]+)");
  struct Case {
    std::string replacement, expected;
  };
  for (const Case& c : std::vector<Case>{{"$2:$k", "1:a 22:bc"},
                                         {"${1}x", "ax bcx"},
                                         {"$1x", " "},  // the group "1x" does not exist
                                         {"$$1", "$1 $1"},
                                         {"$", "$ $"},
                                         {"$9", " "}}) {
    EXPECT_EQ(named.replace_all("a=1 bc=22", c.replacement), c.expected) << c.replacement;
  }
  const Regex digits = Regex::compile_fixed("[0-9]+");
  EXPECT_EQ(digits.replace_all(
                "a1b22", [](const RegexMatch& m) { return std::to_string(m.end() - m.start()); }),
            "a1b2");
}

TEST(Regex, SharedPatternSearchedFromManyThreads) {
  static const Regex& r = *new Regex(Regex::compile_fixed(R"((\w+)\s*\(([^)]*)\))"));
  auto user = Regex::compile_user("^f[0-9]+$");
  ASSERT_TRUE(user);
  std::vector<std::thread> threads;
  std::vector<int> ok(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        const std::string name = "f" + std::to_string(t * 10000 + i);
        const std::string s = "x " + name + "(a, b) y g(" + std::to_string(i) + ")";
        auto all = r.find_all(s);
        if (all.size() == 2 && all[0].group(s, 1) == name &&
            all[1].group(s, 2) == std::to_string(i) && user->is_match(name) == true) {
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
