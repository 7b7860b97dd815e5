#pragma once

// Patterns typed by users (`--filter`, `--select`), on RE2: a search takes
// time linear in the name, whatever the pattern, and a pattern that would
// need more memory than the budget below fails when it is compiled, before
// a report prints anything. The program's own patterns stay on base/regex.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/error.hpp"
#include "base/utf8.hpp"

namespace re2 {
class RE2;
}

namespace vorn {

// RE2's memory budgets for one program of a user pattern. The program
// itself must fit the engine's limit under the program budget (some 200,000
// instructions; it takes the engine about a tenth of a second to compile
// that many). The program that is matched gets the pattern budget, most of
// which holds the cache of its matcher's states: nested counted repetition
// needs thousands of them, and a cache too small for a name's states makes
// the engine fall back to a matcher a hundred times slower. See DESIGN.md
// ("Regular expressions").
inline constexpr std::int64_t kUserProgramBudget = std::int64_t{2} << 20;
inline constexpr std::int64_t kUserPatternBudget = std::int64_t{32} << 20;

class UserPattern {
 public:
  // The pattern in the engine's syntax, with `\w`, `\W`, `\s`, `\S`, `\d`
  // and `\D` meaning the Unicode classes (word characters are Alphabetic,
  // marks, decimal digits, connector punctuation and Join_Control; white
  // space is White_Space; digits are Nd) and `(?<name>…)` a named group.
  // Case-sensitive, unanchored. A pattern the engine refuses fails with
  // "regex parse error", the pattern (control characters escaped), a marker
  // under the fault and the engine's description.
  static Result<UserPattern> compile(std::string_view pattern);

  // Whether the pattern matches somewhere in `subject`; text that is not
  // valid UTF-8 is an error. The `Utf8View` form takes text already checked.
  Result<bool> is_match(std::string_view subject) const;
  bool is_match(Utf8View subject) const;

  UserPattern(UserPattern&&) noexcept;
  UserPattern& operator=(UserPattern&&) noexcept;
  ~UserPattern();

 private:
  explicit UserPattern(std::unique_ptr<const re2::RE2> program);
  // Shared by every thread that searches with it; the engine guards its own
  // state cache.
  std::unique_ptr<const re2::RE2> program_;
};

}  // namespace vorn
