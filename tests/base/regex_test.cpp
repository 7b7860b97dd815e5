/*
 * Tests the Regex wrapper: compile errors show the pattern with a character-counted marker,
 * subjects that are not valid UTF-8 give no match and are left unchanged, and a subject already
 * checked by Utf8View is searched the same as the raw string. compile_fixed patterns use Unicode
 * \w and \s classes, find_all steps past empty matches, and find honours a start offset and
 * reports unset groups. replace_all expands $ references or calls a function for each match, and
 * one compiled pattern is used from eight threads at once.
 */
#include "base/regex.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace vorn {
namespace {

// Group 0 is the whole match. It is cut from s by byte offsets, so s must be the string that was
// searched.
std::vector<std::string> texts(const std::vector<RegexMatch>& ms, std::string_view s) {
  std::vector<std::string> out;
  for (const auto& m : ms) out.emplace_back(m.group(s, 0));
  return out;
}

TEST(Regex, CompileErrorShowsPatternMarkerAndEngineMessage) {
  auto r = Regex::compile("stg_(orders");
  ASSERT_FALSE(r);
  // The marker line is the four-space indent plus the 11 characters of the pattern, so the caret
  // follows 15 spaces, just past the end.
  EXPECT_EQ(r.error().message(),
            "regex parse error:\n    stg_(orders\n               ^\n"
            "error: missing closing parenthesis");
  // The marker counts characters, not bytes.
  auto u = Regex::compile("é[");
  ASSERT_FALSE(u);
  EXPECT_EQ(
      u.error().message(),
      "regex parse error:\n    é[\n      ^\nerror: missing terminating ] for character class");
}

TEST(Regex, InvalidUtf8SubjectIsAnError) {
  // The 0xff byte makes the whole subject an error, so even the "a" before it is not found and
  // replace_all returns the input unchanged.
  EXPECT_FALSE(Regex::compile_fixed("a").is_match(std::string("a\xff", 2)));
  EXPECT_TRUE(Regex::compile_fixed("a").find_all(std::string("a\xff", 2)).empty());
  EXPECT_EQ(Regex::compile_fixed("a").replace_all(std::string("a\xff", 2), "b"),
            std::string("a\xff", 2));
}

TEST(Regex, CheckedTextIsSearchedAsTheSameText) {
  const Regex word = Regex::compile_fixed(R"((\w)\w*)");
  const Regex end = Regex::compile_fixed("é$");
  for (const std::string s : {"", "café\u00a0crème", "x_1\u0301 €5 été", "\u3000 "}) {
    const Utf8View checked = *Utf8View::check(s);
    EXPECT_EQ(texts(word.find_all(checked), s), texts(word.find_all(s), s)) << s;
    EXPECT_EQ(word.replace_all(checked, "<$1>"), word.replace_all(s, "<$1>")) << s;
    EXPECT_EQ(end.is_match(checked), end.is_match(s)) << s;
  }
  // Group 1 takes the first character whole, so the two-byte é is wrapped as "<é>".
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
  // The space matches neither branch and is skipped, and "-" is taken by [^\s]+.
  EXPECT_EQ(texts(cls.find_all(t), t), (std::vector<std::string>{"ab_ü", "-"}));

  // Escaped backslashes and quoted text are left alone.
  const Regex lit = Regex::compile_fixed(R"(\\w\Q\s\E)");
  const std::string u = R"(x\w\s)";
  // \\w is a backslash followed by w, and \Q…\E quotes \s, so the match is those four characters
  // and not the x before them.
  EXPECT_EQ(texts(lit.find_all(u), u), (std::vector<std::string>{R"(\w\s)"}));
}

TEST(Regex, FindAllAdvancesPastEmptyMatches) {
  const Regex r = Regex::compile_fixed("a*");
  const std::string s = "baaéa";
  // Empty matches are reported too, and no match starts inside the two bytes of é. This gives five
  // results for a five-byte subject.
  EXPECT_EQ(texts(r.find_all(s), s), (std::vector<std::string>{"", "aa", "", "a", ""}));
  const Regex none = Regex::compile_fixed("x");
  EXPECT_TRUE(none.find_all("").empty());
}

TEST(Regex, FindFromOffsetAndGroups) {
  const Regex r = Regex::compile_fixed("(a)|(b)");
  const std::string s = "xxb a";
  auto m = r.find(s, 0);
  ASSERT_TRUE(m);
  // b at byte 2 comes from group 2. Group 1 is unset, and group() gives "" for it.
  EXPECT_EQ(m->start(), 2u);
  EXPECT_FALSE(m->groups[1]);
  EXPECT_EQ(m->group(s, 2), "b");
  EXPECT_EQ(m->group(s, 1), "");
  // From offset 3 the next match is "a" at 4. From 5, the end of the subject, nothing is found.
  EXPECT_EQ(r.find(s, 3)->start(), 4u);
  EXPECT_FALSE(r.find(s, 5));
  // The count does not include group 0.
  EXPECT_EQ(r.group_count(), 2u);
}

TEST(Regex, ReplaceAllExpandsGroupReferences) {
  const Regex r = Regex::compile_fixed(R"(\{\{\s*([a-zA-Z_][a-zA-Z0-9_]*)\s*\}\})");
  // "{{ 1 }}" stays as it is, because the name must begin with a letter or an underscore.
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
  // Each run of digits is replaced by its length: "1" becomes "1" and "22" becomes "2".
  EXPECT_EQ(digits.replace_all(
                "a1b22", [](const RegexMatch& m) { return std::to_string(m.end() - m.start()); }),
            "a1b2");
}

TEST(Regex, SharedPatternSearchedFromManyThreads) {
  // The patterns are allocated and never deleted, so they outlive every thread that uses them.
  static const Regex& r = *new Regex(Regex::compile_fixed(R"((\w+)\s*\(([^)]*)\))"));
  static const Regex& whole = *new Regex(Regex::compile_fixed("^f[0-9]+$"));
  std::vector<std::thread> threads;
  std::vector<int> ok(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        const std::string name = "f" + std::to_string(t * 10000 + i);
        // For t=1 and i=5 this is "x f10005(a, b) y g(5)": the first match's group 1 must be the
        // name and the second match's group 2 must be "5".
        const std::string s = "x " + name + "(a, b) y g(" + std::to_string(i) + ")";
        auto all = r.find_all(s);
        if (all.size() == 2 && all[0].group(s, 1) == name &&
            all[1].group(s, 2) == std::to_string(i) && whole.is_match(name) == true) {
          ++ok[t];
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  // Each thread counts only in its own ok[t], so all 2000 rounds of every thread must pass.
  for (int t = 0; t < 8; ++t) EXPECT_EQ(ok[t], 2000);
}

}  // namespace
}  // namespace vorn
