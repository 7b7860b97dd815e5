#pragma once

// The program's own regular expressions, on PCRE2, compiled for UTF-8 with
// Unicode properties (UTF + UCP) and JIT-compiled where the engine can.
// Patterns typed by users are base/user_pattern's.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/utf8.hpp"

namespace vorn {

struct RegexMatch {
  // Byte offsets of the whole match and of each capture group (group 0 is
  // the whole match); an unset group is nullopt.
  std::vector<std::optional<std::pair<std::size_t, std::size_t>>> groups;

  std::size_t start() const { return groups[0]->first; }
  std::size_t end() const { return groups[0]->second; }
  // The text of group `i` of `subject`, empty when unset.
  std::string_view group(std::string_view subject, std::size_t i) const;
};

class Regex {
 public:
  // One of the program's own patterns, which are known to compile (a pattern
  // that does not is a programming error and ends the process). `\w`, `\W`,
  // `\s` and `\S` are the Unicode classes: word characters are Alphabetic,
  // marks, decimal digits, connector punctuation and Join_Control; white space
  // is White_Space. Compile once (a function-local static) and share.
  static Regex compile_fixed(std::string_view pattern);

  // A pattern the program builds at run time, which may fail to compile; the
  // same classes as `compile_fixed`. The error is `regex_parse_error` with
  // the engine's description of the fault.
  static Result<Regex> compile(std::string_view pattern);

  // Unanchored search for a match anywhere in `subject`; text that is not
  // valid UTF-8 is an error. The `Utf8View` forms of this and the searches
  // below take text already checked and do not check it again.
  Result<bool> is_match(std::string_view subject) const;
  Result<bool> is_match(Utf8View subject) const;

  // The first match at or after byte offset `start`, or nullopt. For fixed
  // patterns; `subject` must be valid UTF-8 and is not checked again.
  std::optional<RegexMatch> find(std::string_view subject, std::size_t start = 0) const;

  // Every successive non-overlapping match, left to right. After an empty
  // match the next one may not be empty at the same place. `subject` is
  // checked for valid UTF-8 once; invalid text has no matches.
  std::vector<RegexMatch> find_all(std::string_view subject) const;
  std::vector<RegexMatch> find_all(Utf8View subject) const;

  // `subject` with every match replaced by `replacement`, in which `$1`,
  // `${1}`, `$name` and `${name}` stand for a group (empty when unset or
  // unknown; a bare name is the longest run of letters, digits and "_") and
  // `$$` for a "$". Invalid UTF-8 is returned unchanged.
  std::string replace_all(std::string_view subject, std::string_view replacement) const;
  std::string replace_all(Utf8View subject, std::string_view replacement) const;
  // The same with each replacement computed from its match.
  std::string replace_all(std::string_view subject,
                          const std::function<std::string(const RegexMatch&)>& replace) const;
  std::string replace_all(Utf8View subject,
                          const std::function<std::string(const RegexMatch&)>& replace) const;

  // Number of capture groups, not counting group 0.
  std::size_t group_count() const;

  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  ~Regex();

 private:
  Regex() = default;
  static Result<Regex> build(std::string_view pattern);
  struct Impl;
  Impl* impl_ = nullptr;
};

// "regex parse error", the pattern as printed (bytes that are not UTF-8 as
// U+FFFD, control characters escaped), a marker under the character at byte
// `offset` and `what`, the engine's description of the fault.
Error regex_parse_error(std::string_view pattern, std::size_t offset, std::string_view what);

// `text` for use as a literal inside a pattern: each of \ . + * ? ( ) | [ ] { }
// ^ $ # & - ~ gets a backslash before it; everything else is kept.
std::string escape_regex(std::string_view text);

}  // namespace vorn
