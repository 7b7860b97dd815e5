/*
 * Wraps PCRE2 for the program's own patterns. compile rewrites \w, \W, \s and \S into Unicode
 * property classes. build then compiles with UTF and UCP, JIT-compiles when the engine can, and
 * attaches a match context whose JIT stack comes from the searching thread. Each search borrows
 * the calling thread's ThreadScratch match block, so searches on different threads use separate
 * blocks. find_all steps past empty matches, replace_all is built on find_all, and the string_view
 * overloads check UTF-8 once before calling the Utf8View forms.
 */
#include "base/regex.hpp"

// Must come before the include: it selects the 8-bit code-unit functions that the unsuffixed PCRE2
// names map to.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "base/escape.hpp"
#include "base/out_of_memory.hpp"
#include "base/utf8.hpp"

namespace vorn {

namespace {

// The JIT stack grows up to this size; deep lazy repetitions over long texts
// need more than the engine's default 32 KiB.
constexpr std::size_t kJitStackStart = 32 * 1024;
constexpr std::size_t kJitStackMax = 8 * 1024 * 1024;

// A member list without brackets: \w pastes it into an enclosing class, or wraps it in [] outside
// one.
constexpr std::string_view kWordClass = "\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\p{Join_Control}";
constexpr std::string_view kSpaceClass = "\\p{White_Space}";
constexpr std::string_view kNotSpaceClass = "\\P{White_Space}";

// A negative return means an unknown code or a buffer too small, so the number itself is shown.
std::string engine_message(int code) {
  PCRE2_UCHAR buffer[256];
  const int n = pcre2_get_error_message(code, buffer, sizeof buffer);
  if (n < 0) return "unknown error " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

// Per-thread search scratch: one match block large enough for the pattern in
// use and one JIT stack. Patterns are shared between threads; these are not.
struct ThreadScratch {
  pcre2_match_data* data = nullptr;
  std::uint32_t pairs = 0;
  pcre2_jit_stack* jit_stack = nullptr;

  ~ThreadScratch() {
    if (data) pcre2_match_data_free(data);
    if (jit_stack) pcre2_jit_stack_free(jit_stack);
  }

  // Grows but never shrinks, and holds at least 16 pairs. A pattern with 20 groups needs 21 pairs
  // and replaces the block, and later smaller patterns reuse it. The next search on this thread
  // overwrites it.
  pcre2_match_data* match_data(std::uint32_t needed) {
    if (!data || pairs < needed) {
      if (data) pcre2_match_data_free(data);
      pairs = needed < 16 ? 16 : needed;
      data = pcre2_match_data_create(pairs, nullptr);
      if (!data) exit_out_of_memory();
    }
    return data;
  }
};

// Each thread gets its own scratch, freed when the thread ends.
ThreadScratch& scratch() {
  thread_local ThreadScratch s;
  return s;
}

// Called by the engine during a JIT match, on the searching thread; the stack is created on first
// use and then kept.
pcre2_jit_stack* thread_jit_stack(void*) {
  ThreadScratch& s = scratch();
  if (!s.jit_stack) s.jit_stack = pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr);
  return s.jit_stack;  // nullptr falls back to the engine's small stack
}

// Rewrites `\w`, `\W`, `\s` and `\S` into explicit Unicode property classes,
// keeping escapes, `\Q...\E` quoting and character classes intact.
std::string unicode_classes(std::string_view p) {
  std::string out;
  out.reserve(p.size() + 32);
  // Tracks whether the scan is inside [...]. "a\w+" becomes "a[\p{Alphabetic}...]+" and "[\w-]"
  // becomes "[\p{Alphabetic}...-]". \s and \S go in bare either way, since a single \p escape
  // works both inside and outside a class.
  bool in_class = false;
  std::size_t i = 0;
  while (i < p.size()) {
    const char c = p[i];
    // A lone backslash at the very end falls through and is copied as an ordinary byte.
    if (c == '\\' && i + 1 < p.size()) {
      const char e = p[i + 1];
      if (e == 'Q') {
        // An unterminated \Q quotes to the end; the quoted text is copied untouched.
        const std::size_t end = p.find("\\E", i + 2);
        const std::size_t stop = end == std::string_view::npos ? p.size() : end + 2;
        out.append(p.substr(i, stop - i));
        i = stop;
        continue;
      }
      if (e == 'w') {
        if (in_class) {
          out.append(kWordClass);
        } else {
          out.append("[").append(kWordClass).append("]");
        }
      } else if (e == 'W' && !in_class) {
        out.append("[^").append(kWordClass).append("]");
      } else if (e == 's') {
        out.append(kSpaceClass);
      } else if (e == 'S') {
        out.append(kNotSpaceClass);
      } else {
        // Other escapes, \W inside a class among them, are copied as two bytes, so "\[" never
        // opens a class and "\]" never closes one.
        out.append(p.substr(i, 2));
      }
      i += 2;
      continue;
    }
    if (in_class) {
      // The POSIX class is copied whole so its own "]" does not end the enclosing class.
      if (c == '[' && i + 1 < p.size() && p[i + 1] == ':') {
        // A POSIX class such as [:alpha:] inside a class.
        const std::size_t end = p.find(":]", i + 2);
        if (end != std::string_view::npos) {
          out.append(p.substr(i, end + 2 - i));
          i = end + 2;
          continue;
        }
      }
      if (c == ']') in_class = false;
      out.push_back(c);
      ++i;
      continue;
    }
    if (c == '[') {
      in_class = true;
      out.push_back(c);
      ++i;
      // A "]" right after "[" or "[^" is a literal member.
      if (i < p.size() && p[i] == '^') out.push_back(p[i++]);
      if (i < p.size() && p[i] == ']') out.push_back(p[i++]);
      continue;
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

// Byte length from the lead byte, clipped to what is left: 0xC3 gives 2, 0xE2 gives 3 and 0xF0
// gives 4. This keeps find_all's step inside the subject.
std::size_t char_length_at(std::string_view s, std::size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  return i + n > s.size() ? s.size() - i : n;
}

}  // namespace

// The column counts non-continuation bytes of the printed prefix, which is the number of shown
// characters. For the pattern "é(" and offset 2, the prefix "é" has two bytes but a column of 1,
// so the caret sits under "(". An offset past the end is clamped.
Error regex_parse_error(std::string_view pattern, std::size_t offset, std::string_view what) {
  const std::string shown = escape_controls(to_lossy_utf8(pattern));
  const std::string before =
      escape_controls(to_lossy_utf8(pattern.substr(0, std::min(offset, pattern.size()))));
  std::size_t column = 0;
  for (unsigned char ch : before) column += (ch & 0xC0) != 0x80;
  return Error(fmt::format("regex parse error:\n    {}\n    {}^\nerror: {}", shown,
                           std::string(column, ' '), what));
}

struct Regex::Impl {
  pcre2_code* code = nullptr;
  pcre2_match_context* context = nullptr;
  std::uint32_t pairs = 1;  // capture groups + 1
  bool jit = false;
  ~Impl() {
    if (context) pcre2_match_context_free(context);
    if (code) pcre2_code_free(code);
  }

  // One search. Returns the engine's result code; on a match the ovector of
  // the thread's scratch holds the groups.
  int match(std::string_view subject, std::size_t start, std::uint32_t options,
            pcre2_match_data* data) const {
    const auto* s = reinterpret_cast<PCRE2_SPTR>(subject.data());
    // The JIT fast path takes no match-time anchoring; pcre2_match handles it.
    if (jit && !(options & PCRE2_ANCHORED))
      return pcre2_jit_match(code, s, subject.size(), start, options, data, context);
    return pcre2_match(code, s, subject.size(), start, options, data, context);
  }

  RegexMatch to_match(pcre2_match_data* data) const {
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
    RegexMatch m;
    // One slot per group; groups the match left unset stay nullopt, so an unset group differs from
    // an empty one.
    m.groups.resize(pairs);
    for (std::uint32_t g = 0; g < pairs; ++g) {
      if (ov[2 * g] == PCRE2_UNSET) continue;
      m.groups[g].emplace(ov[2 * g], ov[2 * g + 1]);
    }
    return m;
  }
};

std::string_view RegexMatch::group(std::string_view subject, std::size_t i) const {
  // An out-of-range or unset group gives an empty view; replace_all relies on this for unknown
  // names.
  if (i >= groups.size() || !groups[i]) return {};
  return subject.substr(groups[i]->first, groups[i]->second - groups[i]->first);
}

// A failed JIT compile is not an error: jit stays false and searches use the interpreter. offset
// is a byte offset into the pattern given here.
Result<Regex> Regex::build(std::string_view pattern) {
  int code = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* compiled = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                       PCRE2_UTF | PCRE2_UCP, &code, &offset, nullptr);
  if (!compiled) return fail(regex_parse_error(pattern, offset, engine_message(code)));
  auto* impl = new Regex::Impl;
  Regex r;
  // From here r owns impl, so the Regex destructor frees the compiled code.
  r.impl_ = impl;
  impl->code = compiled;
  std::uint32_t captures = 0;
  pcre2_pattern_info(compiled, PCRE2_INFO_CAPTURECOUNT, &captures);
  impl->pairs = captures + 1;
  impl->jit = pcre2_jit_compile(compiled, PCRE2_JIT_COMPLETE) == 0;
  impl->context = pcre2_match_context_create(nullptr);
  if (!impl->context) exit_out_of_memory();
  if (impl->jit) pcre2_jit_stack_assign(impl->context, thread_jit_stack, nullptr);
  return r;
}

Result<Regex> Regex::compile(std::string_view pattern) {
  // Errors point into the text as written, so a pattern that does not
  // compile is reported from its own compilation.
  auto r = build(unicode_classes(pattern));
  if (r) return r;
  // Compiled only to get an error located in the text as written; if it compiles anyway, the
  // rewrite's error is returned.
  auto original = build(pattern);
  if (!original) return original;
  return r;
}

// A failure prints the engine's error and aborts.
Regex Regex::compile_fixed(std::string_view pattern) {
  auto r = compile(pattern);
  if (!r) {
    std::fprintf(stderr, "internal pattern does not compile: %s\n", r.error().message().c_str());
    std::abort();
  }
  return std::move(*r);
}

Regex::Regex(Regex&& other) noexcept : impl_(std::exchange(other.impl_, nullptr)) {}

Regex& Regex::operator=(Regex&& other) noexcept {
  if (this != &other) {
    delete impl_;
    impl_ = std::exchange(other.impl_, nullptr);
  }
  return *this;
}

Regex::~Regex() {
  delete impl_;
}

std::size_t Regex::group_count() const {
  return impl_->pairs - 1;
}

Result<bool> Regex::is_match(std::string_view subject) const {
  const std::optional<Utf8View> text = Utf8View::check(subject);
  if (!text) return fail("regex search failed: text is not valid UTF-8");
  return is_match(*text);
}

Result<bool> Regex::is_match(Utf8View subject) const {
  // No UTF check: a Utf8View holds text that was already checked.
  pcre2_match_data* data = scratch().match_data(impl_->pairs);
  const int rc = impl_->match(subject, 0, PCRE2_NO_UTF_CHECK, data);
  // Zero also means a match, one whose ovector was too small, so every non-negative code counts.
  if (rc >= 0) return true;
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  return fail("regex search failed: {}", engine_message(rc));
}

// Does no UTF check; a start past the end and any engine error, no match included, give nullopt.
std::optional<RegexMatch> Regex::find(std::string_view subject, std::size_t start) const {
  if (start > subject.size()) return std::nullopt;
  pcre2_match_data* data = scratch().match_data(impl_->pairs);
  const int rc = impl_->match(subject, start, PCRE2_NO_UTF_CHECK, data);
  if (rc < 0) return std::nullopt;
  return impl_->to_match(data);
}

std::vector<RegexMatch> Regex::find_all(std::string_view subject) const {
  const std::optional<Utf8View> text = Utf8View::check(subject);
  if (!text) return {};
  return find_all(*text);
}

// After an empty match, the search is retried at the same spot, anchored and refusing an empty
// match there; if that fails, the position steps one character. For "a*" on "ba" this gives [0,0],
// a step to 1, [1,2], then [2,2], and the loop stops at the end.
std::vector<RegexMatch> Regex::find_all(Utf8View checked) const {
  const std::string_view subject = checked;
  std::vector<RegexMatch> out;
  pcre2_match_data* data = scratch().match_data(impl_->pairs);
  std::size_t pos = 0;
  bool after_empty = false;
  // The <= lets an empty match at the very end of the subject be found.
  while (pos <= subject.size()) {
    std::uint32_t options = PCRE2_NO_UTF_CHECK;
    if (after_empty) options |= PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED;
    const int rc = impl_->match(subject, pos, options, data);
    if (rc < 0) {
      // Any error other than no match stops the scan and keeps what was found; a no match that
      // does not follow an empty match means there are no more.
      if (rc != PCRE2_ERROR_NOMATCH || !after_empty) break;
      // No non-empty match here: move on by one character.
      if (pos == subject.size()) break;
      pos += char_length_at(subject, pos);
      after_empty = false;
      continue;
    }
    RegexMatch m = impl_->to_match(data);
    after_empty = m.start() == m.end();
    pos = m.end();
    out.push_back(std::move(m));
  }
  return out;
}

std::string Regex::replace_all(std::string_view subject,
                               const std::function<std::string(const RegexMatch&)>& replace) const {
  const std::optional<Utf8View> text = Utf8View::check(subject);
  if (!text) return std::string(subject);
  return replace_all(*text, replace);
}

std::string Regex::replace_all(Utf8View checked,
                               const std::function<std::string(const RegexMatch&)>& replace) const {
  const std::string_view subject = checked;
  std::string out;
  out.reserve(subject.size());
  std::size_t last = 0;
  // Matches come in increasing, non-overlapping order, so last never passes m.start().
  for (const RegexMatch& m : find_all(checked)) {
    out.append(subject.substr(last, m.start() - last));
    out.append(replace(m));
    last = m.end();
  }
  out.append(subject.substr(last));
  return out;
}

std::string Regex::replace_all(std::string_view subject, std::string_view replacement) const {
  const std::optional<Utf8View> text = Utf8View::check(subject);
  if (!text) return std::string(subject);
  return replace_all(*text, replacement);
}

// The template is parsed again for each match. With "(?<w>\d+)" on "x12", the template
// "[$1|${w}|$$]" yields "x[12|12|$]".
std::string Regex::replace_all(Utf8View subject, std::string_view replacement) const {
  const auto is_name_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  return replace_all(subject, [&](const RegexMatch& m) {
    std::string out;
    std::size_t i = 0;
    while (i < replacement.size()) {
      const char c = replacement[i];
      // A "$" as the last character stays literal.
      if (c != '$' || i + 1 >= replacement.size()) {
        out.push_back(c);
        ++i;
        continue;
      }
      if (replacement[i + 1] == '$') {
        out.push_back('$');
        i += 2;
        continue;
      }
      std::string_view name;
      std::size_t next;
      if (replacement[i + 1] == '{') {
        const std::size_t close = replacement.find('}', i + 2);
        // For "${" with no closing brace, the "$" is literal and the rest is read again as plain
        // text.
        if (close == std::string_view::npos) {
          out.push_back(c);
          ++i;
          continue;
        }
        name = replacement.substr(i + 2, close - i - 2);
        next = close + 1;
      } else {
        // A bare name is greedy: "$1a" reads the name "1a", not group 1 followed by "a".
        std::size_t j = i + 1;
        while (j < replacement.size() && is_name_char(replacement[j])) ++j;
        name = replacement.substr(i + 1, j - i - 1);
        next = j;
      }
      if (name.empty()) {
        out.push_back(c);
        ++i;
        continue;
      }
      // The group starts out of range, so an unknown name gives an empty string.
      std::size_t group = m.groups.size();
      bool digits = true;
      for (char d : name) digits = digits && d >= '0' && d <= '9';
      if (digits) {
        // A number of ten or more digits never reaches stoul and stays out of range; "$01" is
        // group 1.
        if (name.size() < 10) group = std::stoul(std::string(name));
      } else {
        const std::string key(name);
        const int n = pcre2_substring_number_from_name(impl_->code,
                                                       reinterpret_cast<PCRE2_SPTR>(key.c_str()));
        // A negative result means the name is unknown, which leaves the default.
        if (n > 0) group = static_cast<std::size_t>(n);
      }
      out.append(m.group(subject, group));
      i = next;
    }
    return out;
  });
}

// Works byte by byte; the bytes of multibyte UTF-8 characters are never in kMeta, so they pass
// through.
std::string escape_regex(std::string_view text) {
  constexpr std::string_view kMeta = "\\.+*?()|[]{}^$#&-~";
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (kMeta.find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace vorn
