#include "base/regex.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "base/utf8.hpp"

namespace vorn {

namespace {

// The DFA keeps its states in a per-thread workspace of ints that grows by
// doubling when a pattern and a subject need more; the bound is far above
// what any name needs (a workspace this large holds tens of millions of
// states).
constexpr std::size_t kDfaWorkspaceStart = 1024;
constexpr std::size_t kDfaWorkspaceMax = std::size_t{1} << 26;

// The JIT stack grows up to this size; deep lazy repetitions over long texts
// need more than the engine's default 32 KiB.
constexpr std::size_t kJitStackStart = 32 * 1024;
constexpr std::size_t kJitStackMax = 8 * 1024 * 1024;

constexpr std::string_view kWordClass = "\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\p{Join_Control}";
constexpr std::string_view kSpaceClass = "\\p{White_Space}";
constexpr std::string_view kNotSpaceClass = "\\P{White_Space}";

std::string engine_message(int code) {
  PCRE2_UCHAR buffer[256];
  const int n = pcre2_get_error_message(code, buffer, sizeof buffer);
  if (n < 0) return "unknown error " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

// Per-thread search scratch: one match block large enough for the pattern in
// use, one JIT stack and the DFA's workspace. Patterns are shared between
// threads; these are not.
struct ThreadScratch {
  pcre2_match_data* data = nullptr;
  std::uint32_t pairs = 0;
  pcre2_jit_stack* jit_stack = nullptr;
  std::vector<int> dfa_workspace;

  ~ThreadScratch() {
    if (data) pcre2_match_data_free(data);
    if (jit_stack) pcre2_jit_stack_free(jit_stack);
  }

  pcre2_match_data* match_data(std::uint32_t needed) {
    if (!data || pairs < needed) {
      if (data) pcre2_match_data_free(data);
      pairs = needed < 16 ? 16 : needed;
      data = pcre2_match_data_create(pairs, nullptr);
      if (!data) std::abort();
    }
    return data;
  }
};

ThreadScratch& scratch() {
  thread_local ThreadScratch s;
  return s;
}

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
  bool in_class = false;
  std::size_t i = 0;
  while (i < p.size()) {
    const char c = p[i];
    if (c == '\\' && i + 1 < p.size()) {
      const char e = p[i + 1];
      if (e == 'Q') {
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
        out.append(p.substr(i, 2));
      }
      i += 2;
      continue;
    }
    if (in_class) {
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

std::size_t char_length_at(std::string_view s, std::size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  return i + n > s.size() ? s.size() - i : n;
}

// "regex parse error", the pattern, a marker under the character at byte
// `offset` and the description of the fault.
Error parse_error(std::string_view pattern, std::size_t offset, std::string_view what) {
  const std::string shown = to_lossy_utf8(pattern);
  const std::string before = to_lossy_utf8(pattern.substr(0, std::min(offset, pattern.size())));
  std::size_t column = 0;
  for (unsigned char ch : before) column += (ch & 0xC0) != 0x80;
  return Error(fmt::format("regex parse error:\n    {}\n    {}^\nerror: {}", shown,
                           std::string(column, ' '), what));
}

// A user pattern as the DFA matcher takes it, read from a pattern that has
// compiled. The DFA counts the repetitions of a single item under `+` and
// `{n,}` without bound, so the same state reached after different counts is
// kept once per count: nested repetition such as `^([a-z_]+)*$` then holds a
// state per position reached and costs the cube of the name's length. The
// reading spells those repetitions out (`x+` as `xx*`, `x{3,}` as `x{3}x*`,
// the same matches), which leaves only bounded counts. It also finds the
// constructs the DFA cannot take, or takes with other results or more than
// linear time, so that such a pattern fails when it is compiled and never in
// the middle of a report.
struct DfaForm {
  std::size_t refused_at = std::string_view::npos;
  std::string_view refusal;
  std::string lead;            // the start-of-pattern options, without match limits
  std::string body;            // the rest
  bool ends_quoted = false;    // inside \Q... at the end
  bool ends_extended = false;  // extended mode at the end, so maybe in a # comment
  std::string_view newline = "\n";
};

class DfaReader {
 public:
  DfaReader(std::string_view pattern, bool has_backrefs) : p_(pattern), backrefs_(has_backrefs) {
    std::uint32_t newline = 0;
    pcre2_config(PCRE2_CONFIG_NEWLINE, &newline);
    newline_ = newline;
  }

  DfaForm read() {
    read_start_options();
    while (i_ < p_.size() && !refused()) step();
    if (!refused() && backrefs_ && !saw_backref_) refuse(0, "back-references are not supported");
    form_.ends_quoted = quoted_;
    form_.ends_extended = mode_.extended;
    form_.newline = newline_text();
    return std::move(form_);
  }

 private:
  // What the quantifier after the previous piece applies to.
  enum class Last { None, Item, Group, RepeatedItem, RepeatedGroup };
  struct Mode {
    bool extended = false;
    bool extended_more = false;
  };

  bool refused() const { return form_.refused_at != std::string_view::npos; }
  void refuse(std::size_t at, std::string_view why) {
    if (refused()) return;
    form_.refused_at = at;
    form_.refusal = why;
  }

  // Reads stop at the end of the pattern, whatever the reading assumes.
  bool at(std::size_t i, std::string_view text) const {
    return i <= p_.size() && p_.substr(i, text.size()) == text;
  }
  char byte(std::size_t i) const { return i < p_.size() ? p_[i] : '\0'; }
  std::size_t char_end(std::size_t i) const {
    return i < p_.size() ? i + char_length_at(p_, i) : p_.size();
  }
  void copy_to(std::size_t end) {
    form_.body.append(p_.substr(i_, end - i_));
    i_ = end;
  }

  // (*UTF), (*CR), (*LIMIT_MATCH=10)...: only at the very start, one after
  // another. The match limits serve the backtracking matcher alone and are
  // left out of the DFA's pattern; NOTEMPTY changes what an unanchored search
  // finds in a way the DFA's single pass cannot follow.
  void read_start_options() {
    static constexpr std::string_view kKept[] = {"UTF8)",
                                                 "UTF)",
                                                 "UCP)",
                                                 "NO_AUTO_POSSESS)",
                                                 "NO_DOTSTAR_ANCHOR)",
                                                 "NO_JIT)",
                                                 "NO_START_OPT)",
                                                 "CR)",
                                                 "LF)",
                                                 "CRLF)",
                                                 "ANY)",
                                                 "NUL)",
                                                 "ANYCRLF)",
                                                 "BSR_ANYCRLF)",
                                                 "BSR_UNICODE)"};
    static constexpr std::string_view kLimits[] = {
        "LIMIT_HEAP=", "LIMIT_MATCH=", "LIMIT_DEPTH=", "LIMIT_RECURSION="};
    while (at(i_, "(*")) {
      const std::size_t name = i_ + 2;
      bool known = false;
      for (std::string_view option : kKept) {
        if (!at(name, option)) continue;
        known = true;
        if (option == "CR)") newline_ = PCRE2_NEWLINE_CR;
        if (option == "LF)") newline_ = PCRE2_NEWLINE_LF;
        if (option == "CRLF)") newline_ = PCRE2_NEWLINE_CRLF;
        if (option == "ANY)") newline_ = PCRE2_NEWLINE_ANY;
        if (option == "NUL)") newline_ = PCRE2_NEWLINE_NUL;
        if (option == "ANYCRLF)") newline_ = PCRE2_NEWLINE_ANYCRLF;
        form_.lead.append(p_.substr(i_, 2 + option.size()));
        i_ = name + option.size();
        break;
      }
      for (std::string_view limit : kLimits) {
        if (known || !at(name, limit)) continue;
        std::size_t j = name + limit.size();
        while (j < p_.size() && p_[j] >= '0' && p_[j] <= '9') ++j;
        if (byte(j) != ')') break;
        known = true;
        i_ = j + 1;
      }
      if (!known && (at(name, "NOTEMPTY)") || at(name, "NOTEMPTY_ATSTART)"))) {
        refuse(i_, "(*NOTEMPTY) and (*NOTEMPTY_ATSTART) are not supported");
        return;
      }
      if (!known) return;  // a verb, read with the rest
    }
  }

  std::string_view newline_text() const {
    switch (newline_) {
      case PCRE2_NEWLINE_CR:
        return "\r";
      case PCRE2_NEWLINE_CRLF:
        return "\r\n";
      case PCRE2_NEWLINE_NUL:
        return std::string_view("\0", 1);
      default:
        return "\n";
    }
  }

  // The length of the newline at `i` under the pattern's convention, 0 when
  // there is none.
  std::size_t newline_at(std::size_t i) const {
    const char c = byte(i);
    switch (newline_) {
      case PCRE2_NEWLINE_CR:
        return c == '\r' ? 1 : 0;
      case PCRE2_NEWLINE_CRLF:
        return at(i, "\r\n") ? 2 : 0;
      case PCRE2_NEWLINE_NUL:
        return i < p_.size() && c == '\0' ? 1 : 0;
      case PCRE2_NEWLINE_ANYCRLF:
        return at(i, "\r\n") ? 2 : (c == '\r' || c == '\n') ? 1 : 0;
      case PCRE2_NEWLINE_ANY:
        if (at(i, "\r\n")) return 2;
        if (c == '\n' || c == '\v' || c == '\f' || c == '\r') return 1;
        if (at(i, "\xC2\x85")) return 2;
        if (at(i, "\xE2\x80\xA8") || at(i, "\xE2\x80\xA9")) return 3;
        return 0;
      default:
        return c == '\n' ? 1 : 0;
    }
  }

  // The length of the pattern white space at `i` (extended mode skips it).
  std::size_t space_at(std::size_t i) const {
    const char c = byte(i);
    if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') return 1;
    if (at(i, "\xC2\x85")) return 2;
    for (std::string_view s : {"\xE2\x80\x8E", "\xE2\x80\x8F", "\xE2\x80\xA8", "\xE2\x80\xA9"}) {
      if (at(i, s)) return 3;
    }
    return 0;
  }

  void step() {
    if (quoted_) {
      if (at(i_, "\\E")) {
        quoted_ = false;
        copy_to(i_ + 2);
        return;
      }
      // A quoted character is a literal; repeated, it is written as a code
      // point so that it stands alone outside the quotation.
      const std::size_t end = char_end(i_);
      set_item(fmt::format("\\x{{{:x}}}", static_cast<std::uint32_t>(code_point(i_))));
      copy_to(end);
      return;
    }
    if (mode_.extended) {
      if (const std::size_t n = space_at(i_)) {
        copy_to(i_ + n);
        return;
      }
      if (byte(i_) == '#') {
        std::size_t j = i_;
        while (j < p_.size()) {
          if (const std::size_t n = newline_at(j)) {
            j += n;
            break;
          }
          j = char_end(j);
        }
        copy_to(j);
        return;
      }
    }
    if (at(i_, "(?#")) {
      const std::size_t close = p_.find(')', i_);
      copy_to(close == std::string_view::npos ? p_.size() : close + 1);
      return;
    }
    switch (byte(i_)) {
      case '\\':
        return escape();
      case '[':
        return character_class();
      case '(':
        return open_group();
      case ')':
        if (!saved_.empty()) {
          mode_ = saved_.back();
          saved_.pop_back();
        }
        last_ = Last::Group;
        copy_to(i_ + 1);
        return;
      case '|':
      case '^':
      case '$':
        last_ = Last::None;
        copy_to(i_ + 1);
        return;
      case '*':
      case '+':
      case '?':
        return quantifier(i_ + 1);
      case '{':
        if (const std::size_t end = repeat_counts_end(i_); end != 0) return quantifier(end);
        break;
      case '.':
        set_item(".");
        copy_to(i_ + 1);
        return;
      default:
        break;
    }
    const std::size_t end = char_end(i_);
    set_item(std::string(p_.substr(i_, end - i_)));
    copy_to(end);
  }

  void set_item(std::string text) {
    item_ = std::move(text);
    last_ = Last::Item;
  }

  char32_t code_point(std::size_t i) const {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(byte(i + k)); };
    const unsigned char c = b(0);
    if (c < 0x80) return c;
    if (c < 0xE0) return ((c & 0x1Fu) << 6) | (b(1) & 0x3Fu);
    if (c < 0xF0) return ((c & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu);
    return ((c & 0x07u) << 18) | ((b(1) & 0x3Fu) << 12) | ((b(2) & 0x3Fu) << 6) | (b(3) & 0x3Fu);
  }

  // The end of `{n}`, `{n,}` or `{n,m}` starting at `i`, or 0 when the brace
  // is a literal.
  std::size_t repeat_counts_end(std::size_t i) const {
    std::size_t j = i + 1;
    const std::size_t digits = j;
    while (j < p_.size() && p_[j] >= '0' && p_[j] <= '9') ++j;
    if (j == digits) return 0;
    if (byte(j) == ',') {
      ++j;
      while (j < p_.size() && p_[j] >= '0' && p_[j] <= '9') ++j;
    }
    return byte(j) == '}' ? j + 1 : 0;
  }

  // A quantifier from `i_` to `end`, or the `?` or `+` after one.
  void quantifier(std::size_t end) {
    const char q = byte(i_);
    if ((last_ == Last::RepeatedItem || last_ == Last::RepeatedGroup) && (q == '?' || q == '+')) {
      // Possessive repetition of a group is an atomic group; of a single
      // item it is the same in both matchers.
      if (q == '+' && last_ == Last::RepeatedGroup) {
        refuse(i_, "possessive repetition of a group is not supported");
        return;
      }
      last_ = Last::None;
      copy_to(end);
      return;
    }
    if (last_ == Last::Item) {
      last_ = Last::RepeatedItem;
      if (q == '+') {
        form_.body.append(item_).append("*");
        i_ = end;
        return;
      }
      if (q == '{' && p_[end - 2] == ',') {
        const std::string_view least = p_.substr(i_ + 1, end - i_ - 3);
        if (least.find_first_not_of('0') != std::string_view::npos) {
          form_.body.append("{").append(least).append("}");
          form_.body.append(item_);
        }
        form_.body.append("*");
        i_ = end;
        return;
      }
      copy_to(end);
      return;
    }
    last_ = last_ == Last::Group ? Last::RepeatedGroup : Last::None;
    copy_to(end);
  }

  void escape() {
    const std::size_t start = i_;
    const char e = byte(i_ + 1);
    std::size_t end = i_ + 2;
    const auto to_brace = [&](std::size_t from) {
      const std::size_t close = p_.find('}', from);
      return close == std::string_view::npos ? p_.size() : close + 1;
    };
    const auto is_octal = [&](std::size_t k) { return byte(k) >= '0' && byte(k) <= '7'; };
    const auto is_hex = [&](std::size_t k) {
      const char c = byte(k);
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    };
    switch (e) {
      case 'Q':
        quoted_ = true;
        copy_to(end);
        return;
      case 'E':
        copy_to(end);
        return;
      case 'K':
        return refuse(start, "\\K is not supported");
      case 'C':
        return refuse(start, "\\C is not supported");
      case 'g':
        if (byte(end) == '<' || byte(end) == '\'') {
          return refuse(start, "recursion and subroutine calls are not supported");
        }
        saw_backref_ = true;
        return refuse(start, "back-references are not supported");
      case 'k':
        saw_backref_ = true;
        return refuse(start, "back-references are not supported");
      case 'b':
      case 'B':
      case 'A':
      case 'Z':
      case 'z':
      case 'G':
        last_ = Last::None;
        copy_to(end);
        return;
      case 'x':
        if (byte(end) == '{') {
          end = to_brace(end);
        } else {
          for (int k = 0; k < 2 && is_hex(end); ++k) ++end;
        }
        break;
      case 'o':
        end = to_brace(end);
        break;
      case 'p':
      case 'P':
        end = byte(end) == '{' ? to_brace(end) : char_end(end);
        break;
      case 'N':
        if (at(end, "{U+")) end = to_brace(end);
        break;
      case 'c':
        end = char_end(end);
        break;
      case '0':
        for (int k = 0; k < 2 && is_octal(end); ++k) ++end;
        break;
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        // A back-reference when the pattern has any (the engine counts
        // them); else an octal character code.
        if (backrefs_) {
          saw_backref_ = true;
          return refuse(start, "back-references are not supported");
        }
        end = i_ + 1;
        for (int k = 0; k < 3 && is_octal(end); ++k) ++end;
        if (end == i_ + 1) end = i_ + 2;  // \8 and \9 are the digits
        break;
      default:
        end = char_end(i_ + 1);
        break;
    }
    set_item(std::string(p_.substr(start, end - start)));
    copy_to(end);
  }

  // `[...]`, copied whole: one item.
  void character_class() {
    const std::size_t start = i_;
    std::size_t j = i_ + 1;
    bool negated = false;
    // \E, \Q\E, blanks in extended-more mode and one ^ come before the
    // members; the first member may be "]".
    while (j < p_.size()) {
      if (at(j, "\\E")) {
        j += 2;
      } else if (at(j, "\\Q\\E")) {
        j += 4;
      } else if (mode_.extended_more && (p_[j] == ' ' || p_[j] == '\t')) {
        ++j;
      } else if (!negated && p_[j] == '^') {
        negated = true;
        ++j;
      } else {
        break;
      }
    }
    bool first = true;
    bool quoted = false;
    while (j < p_.size()) {
      if (quoted) {
        if (at(j, "\\E")) {
          quoted = false;
          j += 2;
        } else {
          j = char_end(j);
          first = false;
        }
        continue;
      }
      const char c = p_[j];
      if (c == ']' && !first) {
        ++j;
        break;
      }
      if (c == '\\') {
        const char e = byte(j + 1);
        if (e == 'Q') {
          quoted = true;
          j += 2;
          continue;
        }
        if (e == 'E') {
          j += 2;
          continue;
        }
        j = char_end(j + 1);
        if (e == 'c') j = char_end(j);  // \c] is a control character
        first = false;
        continue;
      }
      if (c == '[' && (byte(j + 1) == ':' || byte(j + 1) == '.' || byte(j + 1) == '=')) {
        if (const std::size_t end = posix_class_end(j + 1)) {
          j = end;
          first = false;
          continue;
        }
      }
      j = char_end(j);
      first = false;
    }
    set_item(std::string(p_.substr(start, j - start)));
    copy_to(j);
  }

  // The end of a POSIX class such as `[:alpha:]` whose terminator character
  // is at `t`, or 0 when the bracket is a literal (the engine's own test).
  std::size_t posix_class_end(std::size_t t) const {
    const char terminator = p_[t];
    for (std::size_t j = t + 1; j + 1 < p_.size(); ++j) {
      if (p_[j] == '\\' && (p_[j + 1] == ']' || p_[j + 1] == '\\')) {
        ++j;
      } else if ((p_[j] == '[' && p_[j + 1] == terminator) || p_[j] == ']') {
        return 0;
      } else if (p_[j] == terminator && p_[j + 1] == ']') {
        return j + 2;
      }
    }
    return 0;
  }

  void open_group() {
    const std::size_t start = i_;
    if (at(i_, "(*")) return verb();
    if (!at(i_, "(?")) return push_group(i_ + 1, mode_);
    const char k = byte(i_ + 2);
    switch (k) {
      case '>':
        return refuse(start, "atomic groups are not supported");
      case '=':
      case '!':
      case '*':
        return refuse(start, "look-around assertions are not supported");
      case '<':
        if (byte(i_ + 3) == '=' || byte(i_ + 3) == '!' || byte(i_ + 3) == '*') {
          return refuse(start, "look-around assertions are not supported");
        }
        return push_group(name_end(i_ + 3, '>'), mode_);
      case '\'':
        return push_group(name_end(i_ + 3, '\''), mode_);
      case 'P':
        if (byte(i_ + 3) == '<') return push_group(name_end(i_ + 4, '>'), mode_);
        if (byte(i_ + 3) == '=') {
          saw_backref_ = true;
          return refuse(start, "back-references are not supported");
        }
        return refuse(start, "recursion and subroutine calls are not supported");
      case 'R':
      case '&':
      case '+':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        return refuse(start, "recursion and subroutine calls are not supported");
      case 'C':
        return refuse(start, "callouts are not supported");
      case '(':
        return refuse(start, "conditional groups are not supported");
      case '|':
        return push_group(i_ + 3, mode_);
      case '-':
        if (byte(i_ + 3) >= '0' && byte(i_ + 3) <= '9') {
          return refuse(start, "recursion and subroutine calls are not supported");
        }
        break;
      default:
        break;
    }
    // Options, for the rest of the group or for a group of their own.
    Mode mode = mode_;
    std::size_t j = i_ + 2;
    bool unset = false;
    if (byte(j) == '^') {
      mode = Mode{};
      ++j;
    }
    while (j < p_.size() && p_[j] != ')' && p_[j] != ':') {
      if (p_[j] == '-') {
        unset = true;
      } else if (p_[j] == 'x') {
        const bool more = byte(j + 1) == 'x';
        if (more) ++j;
        if (unset) {
          mode = Mode{};
        } else {
          mode.extended = true;
          mode.extended_more = more;
        }
      }
      ++j;
    }
    if (byte(j) == ':') return push_group(j + 1, mode);
    mode_ = mode;
    last_ = Last::None;
    copy_to(j + 1);
  }

  std::size_t name_end(std::size_t from, char close) const {
    const std::size_t end = p_.find(close, from);
    return end == std::string_view::npos ? p_.size() : end + 1;
  }

  void push_group(std::size_t end, Mode inside) {
    saved_.push_back(mode_);
    mode_ = inside;
    last_ = Last::None;
    copy_to(end);
  }

  // `(*...)` after the start: a backtracking verb or a named assertion.
  void verb() {
    const std::size_t start = i_;
    std::size_t j = i_ + 2;
    while (j < p_.size() && (std::isalpha(static_cast<unsigned char>(p_[j])) || p_[j] == '_')) ++j;
    const std::string_view name = p_.substr(i_ + 2, j - i_ - 2);
    static constexpr std::string_view kLookAround[] = {"pla",
                                                       "plb",
                                                       "napla",
                                                       "naplb",
                                                       "nla",
                                                       "nlb",
                                                       "positive_lookahead",
                                                       "positive_lookbehind",
                                                       "non_atomic_positive_lookahead",
                                                       "non_atomic_positive_lookbehind",
                                                       "negative_lookahead",
                                                       "negative_lookbehind"};
    for (std::string_view assertion : kLookAround) {
      if (name == assertion) return refuse(start, "look-around assertions are not supported");
    }
    if (name == "atomic") return refuse(start, "atomic groups are not supported");
    if (name == "sr" || name == "asr" || name == "script_run" || name == "atomic_script_run") {
      return refuse(start, "script runs are not supported");
    }
    // (*FAIL) is a failing branch, which the DFA takes; with a name it
    // also sets a mark, which it does not.
    if ((name == "F" || name == "FAIL") && byte(j) == ')') {
      last_ = Last::None;
      copy_to(j + 1);
      return;
    }
    refuse(start, "backtracking control verbs are not supported");
  }

  std::string_view p_;
  bool backrefs_;
  std::uint32_t newline_ = PCRE2_NEWLINE_LF;
  std::size_t i_ = 0;
  DfaForm form_;
  Mode mode_;
  std::vector<Mode> saved_;  // the mode outside each open group
  bool quoted_ = false;
  bool saw_backref_ = false;
  Last last_ = Last::None;
  std::string item_;  // the last single item, as it can be written again
};

}  // namespace

struct Regex::Impl {
  pcre2_code* code = nullptr;
  pcre2_match_context* context = nullptr;
  std::uint32_t pairs = 1;  // capture groups + 1
  bool jit = false;
  // User patterns: the pattern as the DFA matcher takes it (see DfaForm),
  // and the options it runs with.
  pcre2_code* dfa = nullptr;
  pcre2_match_context* dfa_context = nullptr;
  std::uint32_t dfa_options = PCRE2_NO_UTF_CHECK | PCRE2_DFA_SHORTEST;

  ~Impl() {
    if (context) pcre2_match_context_free(context);
    if (code) pcre2_code_free(code);
    if (dfa_context) pcre2_match_context_free(dfa_context);
    if (dfa) pcre2_code_free(dfa);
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

  // The DFA's answer for the whole of `subject`; a workspace too small for
  // it is doubled and the search run again.
  int dfa_match(std::string_view subject, pcre2_match_data* data) const {
    std::vector<int>& workspace = scratch().dfa_workspace;
    if (workspace.empty()) workspace.resize(kDfaWorkspaceStart);
    for (;;) {
      const int rc =
          pcre2_dfa_match(dfa, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                          dfa_options, data, dfa_context, workspace.data(), workspace.size());
      if (rc != PCRE2_ERROR_DFA_WSSIZE || workspace.size() >= kDfaWorkspaceMax) return rc;
      workspace.resize(workspace.size() * 2);
    }
  }

  // Compiles the DFA form of a user pattern that has compiled; false when
  // the DFA meets an item it cannot take. Unanchored, the form runs as
  // `(?s:.)*?(?:form)` anchored at the start: one pass over the name follows
  // every start at once, where starting again at each character would cost
  // the square of its length.
  bool prepare_dfa(std::string_view pattern, const DfaForm& form) {
    const std::uint32_t captures = pairs - 1;
    const auto same_groups = [&](pcre2_code* c) {
      std::uint32_t n = 0;
      return c && pcre2_pattern_info(c, PCRE2_INFO_CAPTURECOUNT, &n) == 0 && n == captures;
    };
    pcre2_code* spelled = compile_code(form.lead + form.body);
    if (!same_groups(spelled)) {
      // Not expected of a pattern that compiled; the pattern itself gives
      // the same answers, only more slowly.
      if (spelled) pcre2_code_free(spelled);
      spelled = compile_code(pattern);
    }
    if (!spelled) return false;
    std::uint32_t options = 0;
    pcre2_pattern_info(spelled, PCRE2_INFO_ALLOPTIONS, &options);
    dfa = spelled;
    if ((options & PCRE2_ANCHORED) == 0) {
      std::string wrapped = form.lead;
      wrapped.append("(?s:.)*?(?:").append(form.body);
      if (form.ends_quoted) wrapped.append("\\E");
      if (form.ends_extended) wrapped.append(form.newline);  // ends a # comment
      wrapped.append(")");
      pcre2_code* unanchored = compile_code(wrapped);
      if (same_groups(unanchored)) {
        pcre2_code_free(dfa);
        dfa = unanchored;
        dfa_options |= PCRE2_ANCHORED;
      } else if (unanchored) {
        pcre2_code_free(unanchored);
      }
    }
    dfa_context = pcre2_match_context_create(nullptr);
    if (!dfa_context) std::abort();
    // The match limit counts the DFA's runs, which without recursion and
    // assertions are one per start position: nothing to limit.
    pcre2_set_match_limit(dfa_context, UINT32_MAX);
    pcre2_match_data* data = scratch().match_data(pairs);
    const int probe = dfa_match("", data);
    return probe >= 0 || probe == PCRE2_ERROR_NOMATCH;
  }

  static pcre2_code* compile_code(std::string_view text) {
    int code = 0;
    PCRE2_SIZE offset = 0;
    return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(),
                         PCRE2_UTF | PCRE2_UCP, &code, &offset, nullptr);
  }

  RegexMatch to_match(pcre2_match_data* data) const {
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
    RegexMatch m;
    m.groups.resize(pairs);
    for (std::uint32_t g = 0; g < pairs; ++g) {
      if (ov[2 * g] == PCRE2_UNSET) continue;
      m.groups[g].emplace(ov[2 * g], ov[2 * g + 1]);
    }
    return m;
  }
};

std::string_view RegexMatch::group(std::string_view subject, std::size_t i) const {
  if (i >= groups.size() || !groups[i]) return {};
  return subject.substr(groups[i]->first, groups[i]->second - groups[i]->first);
}

Result<Regex> Regex::build(std::string_view pattern, bool user) {
  int code = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* compiled = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                       PCRE2_UTF | PCRE2_UCP, &code, &offset, nullptr);
  if (!compiled) return fail(parse_error(pattern, offset, engine_message(code)));
  auto* impl = new Regex::Impl;
  Regex r;
  r.impl_ = impl;
  impl->code = compiled;
  std::uint32_t captures = 0;
  pcre2_pattern_info(compiled, PCRE2_INFO_CAPTURECOUNT, &captures);
  impl->pairs = captures + 1;
  // A user pattern is searched by the DFA matcher alone.
  impl->jit = !user && pcre2_jit_compile(compiled, PCRE2_JIT_COMPLETE) == 0;
  impl->context = pcre2_match_context_create(nullptr);
  if (!impl->context) std::abort();
  if (impl->jit) pcre2_jit_stack_assign(impl->context, thread_jit_stack, nullptr);
  if (!user) return r;

  std::uint32_t backrefs = 0;
  pcre2_pattern_info(compiled, PCRE2_INFO_BACKREFMAX, &backrefs);
  const DfaForm form = DfaReader(pattern, backrefs > 0).read();
  if (form.refused_at != std::string_view::npos) {
    return fail(parse_error(pattern, form.refused_at, form.refusal));
  }
  if (!impl->prepare_dfa(pattern, form)) {
    return fail(parse_error(pattern, 0, "a construct of this pattern is not supported"));
  }
  return r;
}

Result<Regex> Regex::compile_user(std::string_view pattern) {
  return build(pattern, true);
}

Result<Regex> Regex::compile(std::string_view pattern) {
  // Errors point into the text as written, so a pattern that does not
  // compile is reported from its own compilation.
  auto r = build(unicode_classes(pattern), false);
  if (r) return r;
  auto original = build(pattern, false);
  if (!original) return original;
  return r;
}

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
  pcre2_match_data* data = scratch().match_data(impl_->pairs);
  const int rc = impl_->dfa ? impl_->dfa_match(subject, data)
                            : impl_->match(subject, 0, PCRE2_NO_UTF_CHECK, data);
  if (rc >= 0) return true;  // a DFA's 0: more matches than the match block holds
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  return fail("regex search failed: {}", engine_message(rc));
}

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

std::vector<RegexMatch> Regex::find_all(Utf8View checked) const {
  const std::string_view subject = checked;
  std::vector<RegexMatch> out;
  pcre2_match_data* data = scratch().match_data(impl_->pairs);
  std::size_t pos = 0;
  bool after_empty = false;
  while (pos <= subject.size()) {
    std::uint32_t options = PCRE2_NO_UTF_CHECK;
    if (after_empty) options |= PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED;
    const int rc = impl_->match(subject, pos, options, data);
    if (rc < 0) {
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

std::string Regex::replace_all(Utf8View subject, std::string_view replacement) const {
  const auto is_name_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  return replace_all(subject, [&](const RegexMatch& m) {
    std::string out;
    std::size_t i = 0;
    while (i < replacement.size()) {
      const char c = replacement[i];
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
        if (close == std::string_view::npos) {
          out.push_back(c);
          ++i;
          continue;
        }
        name = replacement.substr(i + 2, close - i - 2);
        next = close + 1;
      } else {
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
      std::size_t group = m.groups.size();
      bool digits = true;
      for (char d : name) digits = digits && d >= '0' && d <= '9';
      if (digits) {
        if (name.size() < 10) group = std::stoul(std::string(name));
      } else {
        const std::string key(name);
        const int n = pcre2_substring_number_from_name(impl_->code,
                                                       reinterpret_cast<PCRE2_SPTR>(key.c_str()));
        if (n > 0) group = static_cast<std::size_t>(n);
      }
      out.append(m.group(subject, group));
      i = next;
    }
    return out;
  });
}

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
