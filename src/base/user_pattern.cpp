#include "base/user_pattern.hpp"

#include <re2/re2.h>
#include <unicode/uset.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "base/escape.hpp"
#include "base/out_of_memory.hpp"
#include "base/regex.hpp"

namespace vorn {

namespace {

// The Unicode classes that `\w`, `\W`, `\s` and `\S` stand for, as the
// members of a bracketed class (`\x{61}-\x{7a}…`), for use inside a class
// the user wrote and, in brackets, outside one. The engine's own `\w` and
// `\s` are ASCII, and it knows no Alphabetic or White_Space property, so
// the ranges come from ICU, the same property data the rest of the program
// reads.
struct ClassMembers {
  std::string word, not_word, space, not_space;
};

void append_code_point(std::string& out, UChar32 c) {
  out += fmt::format("\\x{{{:x}}}", static_cast<std::uint32_t>(c));
}

// The ranges of the ICU set `pattern` (complemented when asked), without
// the surrogates, which UTF-8 text never holds.
std::string class_members(std::u16string_view pattern, bool complement) {
  UErrorCode status = U_ZERO_ERROR;
  USet* set = uset_openPattern(pattern.data(), static_cast<int32_t>(pattern.size()), &status);
  if (U_FAILURE(status)) {
    if (status == U_MEMORY_ALLOCATION_ERROR) exit_out_of_memory();
    std::fprintf(stderr, "internal Unicode set does not parse: %s\n", u_errorName(status));
    std::abort();
  }
  if (complement) uset_complement(set);
  uset_removeRange(set, 0xD800, 0xDFFF);
  std::string out;
  const int32_t items = uset_getItemCount(set);
  for (int32_t i = 0; i < items; ++i) {
    UChar32 start = 0, end = 0;
    status = U_ZERO_ERROR;
    // Property sets hold ranges only, never strings.
    if (uset_getItem(set, i, &start, &end, nullptr, 0, &status) != 0) continue;
    append_code_point(out, start);
    if (end != start) {
      out += '-';
      append_code_point(out, end);
    }
  }
  uset_close(set);
  return out;
}

const ClassMembers& class_members() {
  static const ClassMembers members = [] {
    constexpr std::u16string_view kWord = u"[[:Alphabetic:][:M:][:Nd:][:Pc:][:Join_Control:]]";
    constexpr std::u16string_view kSpace = u"[:White_Space:]";
    return ClassMembers{class_members(kWord, false), class_members(kWord, true),
                        class_members(kSpace, false), class_members(kSpace, true)};
  }();
  return members;
}

// What the reading of a pattern marks at each of its bytes, for placing the
// marker of an error whose fault the engine names by its text.
enum Mark : std::uint8_t {
  kInside = 0,    // inside a token, or quoted by \Q…\E
  kTopLevel = 1,  // a token outside a bracketed class starts here
  kInClass = 2,   // a member of a bracketed class starts here
  kEscape = 4,    // a backslash escape starts here (with one of the above)
};

// A user pattern as the engine takes it. `syntax` is the pattern as typed
// but for `(?<name>`, written `(?P<name>`, which every version of the engine
// reads (the older one knows only that spelling); a fault is found in it,
// since its offsets are the pattern's own. `program` is the same with the
// Unicode classes spelled out, and is what names are matched with.
struct Translation {
  std::string syntax;
  std::string program;
  std::vector<std::size_t> inserted;  // offsets in `syntax` of the added "P"s
  std::vector<std::uint8_t> marks;    // one per byte of the pattern
  std::size_t unmatched_close = std::string_view::npos;

  // The pattern's offset of `syntax`'s offset `at`, or npos for an added
  // byte.
  std::size_t original_offset(std::size_t at) const {
    const auto before = std::lower_bound(inserted.begin(), inserted.end(), at);
    if (before != inserted.end() && *before == at) return std::string_view::npos;
    return at - static_cast<std::size_t>(before - inserted.begin());
  }
};

// Reads the pattern the way the engine does, only as far as needed: where
// backslash escapes, \Q…\E quoting and bracketed classes begin and end, and
// which parentheses pair. Whether it is valid is the engine's to say.
Translation translate(std::string_view p) {
  Translation t;
  t.syntax.reserve(p.size() + 8);
  t.marks.assign(p.size(), kInside);
  std::string& program = t.program;
  const auto append = [&](std::string_view text) {
    t.syntax.append(text);
    program.append(text);
  };
  bool in_class = false;
  std::size_t depth = 0;
  std::size_t i = 0;
  while (i < p.size()) {
    const char c = p[i];
    const std::uint8_t here = in_class ? kInClass : kTopLevel;
    if (c == '\\') {
      t.marks[i] = here | kEscape;
      if (i + 1 == p.size()) {
        append("\\");
        break;
      }
      const char e = p[i + 1];
      if (e == 'Q' && !in_class) {
        const std::size_t end = p.find("\\E", i + 2);
        const std::size_t stop = end == std::string_view::npos ? p.size() : end + 2;
        append(p.substr(i, stop - i));
        i = stop;
        continue;
      }
      t.syntax.append(p.substr(i, 2));
      if (e == 'w' || e == 'W' || e == 's' || e == 'S') {
        // The class's members inside a class; outside, the class itself.
        const bool word = e == 'w' || e == 'W';
        const bool negated = e == 'W' || e == 'S';
        const ClassMembers& unicode = class_members();
        const std::string& members = word ? unicode.word : unicode.space;
        if (in_class) {
          program.append(negated ? (word ? unicode.not_word : unicode.not_space) : members);
        } else {
          program.append(negated ? "[^" : "[").append(members).append("]");
        }
      } else if (e == 'd' || e == 'D') {
        program.append(e == 'd' ? "\\p{Nd}" : "\\P{Nd}");
      } else {
        program.append(p.substr(i, 2));
      }
      i += 2;
      continue;
    }
    if (in_class) {
      t.marks[i] = kInClass;
      if (c == '[' && i + 1 < p.size() && p[i + 1] == ':') {
        // A named class such as [:alpha:].
        const std::size_t end = p.find(":]", i + 2);
        if (end != std::string_view::npos) {
          append(p.substr(i, end + 2 - i));
          i = end + 2;
          continue;
        }
      }
      if (c == ']') in_class = false;
      append(p.substr(i, 1));
      ++i;
      continue;
    }
    t.marks[i] = kTopLevel;
    if (c == '[') {
      in_class = true;
      append("[");
      ++i;
      // A "]" right after "[" or "[^" is a member.
      if (i < p.size() && p[i] == '^') append(p.substr(i++, 1));
      if (i < p.size() && p[i] == ']') {
        t.marks[i] = kInClass;
        append(p.substr(i++, 1));
      }
      continue;
    }
    if (c == '(') {
      ++depth;
      if (p.substr(i, 3) == "(?<" && (i + 3 == p.size() || (p[i + 3] != '=' && p[i + 3] != '!'))) {
        append("(?");
        t.inserted.push_back(t.syntax.size());
        append("P<");
        i += 3;
        continue;
      }
    } else if (c == ')') {
      if (depth == 0) {
        if (t.unmatched_close == std::string_view::npos) t.unmatched_close = i;
      } else {
        --depth;
      }
    }
    append(p.substr(i, 1));
    ++i;
  }
  return t;
}

// Where in the pattern the engine's fault lies. The engine names most faults
// by their text (an escape, an operator, a class range), which is found at
// the first place where a token of that kind starts; a missing ")" or "]"
// lies at the end, where the pattern stopped with a group or class open, and
// an unexpected ")" where the reading found it.
std::size_t fault_offset(std::string_view pattern, const Translation& t, const re2::RE2& compiled) {
  const std::string& arg = compiled.error_arg();
  switch (compiled.error_code()) {
    case re2::RE2::ErrorMissingParen:
    case re2::RE2::ErrorMissingBracket:
      return pattern.size();
    case re2::RE2::ErrorUnexpectedParen:
      return t.unmatched_close == std::string_view::npos ? 0 : t.unmatched_close;
    case re2::RE2::ErrorTrailingBackslash:
      return pattern.empty() ? 0 : pattern.size() - 1;
    case re2::RE2::ErrorPatternTooLarge:
      return 0;
    default:
      break;
  }
  if (arg.empty()) return 0;
  const char first = arg[0];
  const bool in_class_too = first == '\\' || first == '[' || arg.find('-') != std::string::npos;
  for (std::size_t at = t.syntax.find(arg); at != std::string::npos;
       at = t.syntax.find(arg, at + 1)) {
    const std::size_t o = t.original_offset(at);
    if (o == std::string_view::npos) continue;
    const std::uint8_t mark = t.marks[o];
    if (first == '\\' && !(mark & kEscape)) continue;
    if ((mark & kTopLevel) || (in_class_too && (mark & kInClass))) return o;
  }
  return 0;
}

// The engine's description of a fault: its message without the text of the
// fault, which the marker shows.
std::string fault_description(const re2::RE2& compiled) {
  std::string text = compiled.error();
  const std::string& arg = compiled.error_arg();
  const std::string tail = ": " + arg;
  if (!arg.empty() && text.size() > tail.size() &&
      text.compare(text.size() - tail.size(), tail.size(), tail) == 0) {
    text.resize(text.size() - tail.size());
  }
  return text;
}

re2::RE2::Options engine_options(std::int64_t budget) {
  re2::RE2::Options options;
  options.set_log_errors(false);
  options.set_max_mem(budget);
  return options;
}

// A pattern the engine refuses: the fault found in the pattern's own
// spelling, so that the marker is placed by the pattern's offsets.
Error refusal(std::string_view pattern, const Translation& t, const re2::RE2& failed,
              const re2::RE2::Options& options) {
  if (failed.error_code() == re2::RE2::ErrorPatternTooLarge) {
    return regex_parse_error(pattern, 0, fault_description(failed));
  }
  const re2::RE2 syntax(t.syntax, options);
  const re2::RE2& fault = syntax.ok() ? failed : syntax;
  return regex_parse_error(pattern, fault_offset(pattern, t, fault), fault_description(fault));
}

// Whether the program of `text` can be far larger than the text: a count
// repeats what it applies to, and a Unicode class costs the engine some
// 1,400 instructions. Without either, the program grows with the text.
bool may_outgrow_its_text(std::string_view text) {
  if (text.find('{') != std::string_view::npos) return true;
  for (std::size_t at = text.find('\\'); at != std::string_view::npos && at + 1 < text.size();
       at = text.find('\\', at + 2)) {
    if (std::string_view("pPwWsSdD").find(text[at + 1]) != std::string_view::npos) return true;
  }
  return false;
}

// One program of a user pattern, or the error that refuses the pattern. A
// program that can outgrow its text is first compiled under the program
// budget alone, which the engine stops at as soon as it is spent; the
// program that is kept has the whole budget, for the states its matcher
// builds.
Result<std::unique_ptr<const re2::RE2>> compile_program(std::string_view pattern,
                                                        const Translation& t,
                                                        const std::string& text) {
  if (may_outgrow_its_text(text)) {
    const re2::RE2::Options options = engine_options(kUserProgramBudget);
    const re2::RE2 probe(text, options);
    if (!probe.ok()) return fail(refusal(pattern, t, probe, options));
  }
  const re2::RE2::Options options = engine_options(kUserPatternBudget);
  auto program = std::make_unique<const re2::RE2>(text, options);
  if (!program->ok()) return fail(refusal(pattern, t, *program, options));
  return program;
}

}  // namespace

UserPattern::UserPattern(std::unique_ptr<const re2::RE2> program) : program_(std::move(program)) {}
UserPattern::UserPattern(UserPattern&&) noexcept = default;
UserPattern& UserPattern::operator=(UserPattern&&) noexcept = default;
UserPattern::~UserPattern() = default;

Result<UserPattern> UserPattern::compile(std::string_view pattern) {
  if (const std::size_t valid = valid_utf8_length(pattern); valid < pattern.size()) {
    return fail(regex_parse_error(pattern, valid, "invalid UTF-8"));
  }
  const Translation t = translate(pattern);
  Result<std::unique_ptr<const re2::RE2>> program = compile_program(pattern, t, t.program);
  if (!program) return std::unexpected(std::move(program.error()));
  return UserPattern(std::move(*program));
}

Result<bool> UserPattern::is_match(std::string_view subject) const {
  const std::optional<Utf8View> text = Utf8View::check(subject);
  if (!text) return fail("regex search failed: text is not valid UTF-8");
  return is_match(*text);
}

bool UserPattern::is_match(Utf8View subject) const {
  const std::string_view text = subject;
  // The engine takes its own string view type, which differs between versions.
  return program_->Match({text.data(), text.size()}, 0, text.size(), re2::RE2::UNANCHORED, nullptr,
                         0);
}

}  // namespace vorn
