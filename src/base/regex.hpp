#pragma once

// Regular expressions on PCRE2, compiled for UTF-8 with Unicode properties
// (UTF + UCP) and JIT-compiled where the engine can.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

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
  // A pattern typed by a user: searches have a match limit, and reaching it
  // is an error, never "no match". The error message of a pattern that does
  // not compile is the engine's own description of the fault.
  static Result<Regex> compile_user(std::string_view pattern);

  // One of the program's own patterns, which are known to compile.
  static Regex compile_fixed(std::string_view pattern);

  // Unanchored search for a match anywhere in `subject` (valid UTF-8).
  Result<bool> is_match(std::string_view subject) const;

  // The first match at or after byte offset `start`, or nullopt. For fixed
  // patterns; `subject` must be valid UTF-8 and is not checked again.
  std::optional<RegexMatch> find(std::string_view subject, std::size_t start = 0) const;

  // Every successive non-overlapping match, left to right.
  std::vector<RegexMatch> find_all(std::string_view subject) const;

  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  ~Regex();

 private:
  Regex() = default;
  struct Impl;
  Impl* impl_ = nullptr;
};

}  // namespace vorn
