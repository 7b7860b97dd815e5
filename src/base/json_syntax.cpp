#include "base/json_syntax.hpp"

#include <array>
#include <cstddef>
#include <utility>

#include "base/escape.hpp"

namespace vorn {

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// A token other than a string runs up to white space, a bracket, a colon
// or a comma.
bool ends_token(char c) {
  return is_space(c) || c == ',' || c == ':' || c == '[' || c == ']' || c == '{' || c == '}';
}

// The scan runs only after the parser has failed, so good text is read at
// the parser's speed. It reads the text once, left to right, and stops at
// the first fault it meets: in a string, a control character or the text's
// end is met where it stands, so an earlier fault is never hidden by one in
// a later string.
class SyntaxScan {
 public:
  SyntaxScan(const char* begin, const char* end) : p_(begin), end_(end) {}

  std::optional<JsonSyntaxFault> run() {
    for (;;) {
      // A value is due at p_.
      skip_space();
      if (p_ == end_) return eof();
      const char c = *p_;
      if (c == '{' || c == '[') {
        if (depth_ == kJsonMaxDepth) return fault("recursion limit exceeded", p_ + 1, p_);
        const bool object = c == '{';
        kinds_[static_cast<std::size_t>(depth_++)] = object;
        ++p_;
        skip_space();
        if (p_ == end_) return eof();
        if (*p_ != (object ? '}' : ']')) {
          if (object && !key()) return fault_;
          continue;
        }
        ++p_;
        --depth_;
      } else if (c == '"') {
        if (!string()) return fault_;
      } else if (c == '-' || (c >= '0' && c <= '9')) {
        if (!number()) return fault_;
      } else if (c == 't' || c == 'f' || c == 'n') {
        if (!literal()) return fault_;
      } else {
        return fault("expected value", p_ + 1, p_);
      }
      // After a value: close containers until the next value is due.
      for (;;) {
        skip_space();
        if (depth_ == 0) {
          if (p_ == end_) return std::nullopt;
          return fault("trailing characters", p_ + 1, p_);
        }
        if (p_ == end_) return eof();
        const bool object = kinds_[static_cast<std::size_t>(depth_ - 1)];
        const char close = object ? '}' : ']';
        if (*p_ == close) {
          ++p_;
          --depth_;
          continue;
        }
        if (*p_ != ',') {
          return fault(object ? "expected `,` or `}`" : "expected `,` or `]`", p_ + 1, p_);
        }
        ++p_;
        skip_space();
        if (p_ < end_ && *p_ == close) return fault("trailing comma", p_ + 1, p_);
        if (object && !key()) return fault_;
        break;
      }
    }
  }

 private:
  void skip_space() {
    while (p_ < end_ && is_space(*p_)) ++p_;
  }

  std::optional<JsonSyntaxFault> fault(const char* message, const char* stop, const char* cut,
                                       bool string_body = false) {
    JsonSyntaxFault f{message, stop, cut, {}, string_body};
    for (int d = depth_; d > 0; --d) {
      f.closers += kinds_[static_cast<std::size_t>(d - 1)] ? '}' : ']';
    }
    fault_ = std::move(f);
    return fault_;
  }

  // The text ends where more must come; a literal cut short is the
  // literal's own fault. One that the end touches is not read either: the
  // reader reports the end instead of what it would make of the literal.
  std::optional<JsonSyntaxFault> eof() {
    const char* text = depth_ == 0 ? "EOF while parsing a value"
                       : kinds_[static_cast<std::size_t>(depth_ - 1)]
                           ? "EOF while parsing an object"
                           : "EOF while parsing a list";
    return fault(text, end_, literal_at_end_ != nullptr ? literal_at_end_ : end_);
  }

  // The control character at p_, in the token that starts at `cut`.
  void control_character(const char* cut) {
    fault("control character (\\u0000-\\u001F) found while parsing a string", p_ + 1, cut, true);
  }

  // The text ends inside a string, in the token that starts at `cut`.
  void unclosed_string(const char* cut) { fault("EOF while parsing a string", end_, cut, true); }

  // A key and its colon; false at a fault.
  bool key() {
    skip_space();
    if (p_ == end_) return eof(), false;
    if (*p_ != '"') return fault("key must be a string", p_ + 1, p_), false;
    if (!string()) return false;
    skip_space();
    if (p_ == end_) return eof(), false;
    if (*p_ != ':') return fault("expected `:`", p_ + 1, p_), false;
    ++p_;
    return true;
  }

  // Positions as JsonReader::unescape() reports them.
  bool string() {
    const char* start = p_++;
    for (;;) {
      if (p_ == end_) return unclosed_string(start), false;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return control_character(start), false;
      if (c != '\\') {
        ++p_;
        continue;
      }
      if (p_ + 1 == end_) return unclosed_string(start), false;
      switch (p_[1]) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          p_ += 2;
          continue;
        case 'u':
          break;
        default:
          return fault("invalid escape", p_ + 2, start), false;
      }
      const long cp = end_ - p_ >= 6 ? json_hex4(p_ + 2) : -1;
      if (cp < 0) return fault("invalid escape", p_ + 2, start), false;
      p_ += 6;
      if (cp >= 0xDC00 && cp <= 0xDFFF) {
        return fault("lone surrogate in hex escape", p_, start), false;
      }
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        const long low = end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u' ? json_hex4(p_ + 2) : -1;
        if (low < 0xDC00 || low > 0xDFFF) {
          return fault("lone surrogate in hex escape", p_, start), false;
        }
        p_ += 6;
      }
    }
  }

  // A string right after a number ends its token, as the parser sees it.
  // That string's control character, or the text's end inside it, is met
  // before the token ends: the string's fault, then, not the number's.
  bool number() {
    const char* start = p_;
    while (p_ < end_ && !ends_token(*p_)) {
      if (*p_ != '"') {
        ++p_;
        continue;
      }
      for (++p_; p_ < end_ && *p_ != '"'; ++p_) {
        if (*p_ == '\\' && p_ + 1 < end_) {
          ++p_;
        } else if (static_cast<unsigned char>(*p_) < 0x20) {
          return control_character(start), false;
        }
      }
      if (p_ == end_) return unclosed_string(start), false;
      ++p_;
      break;
    }
    const std::string_view token(start, static_cast<std::size_t>(p_ - start));
    if (!scan_json_number(token).valid) return fault("invalid number", p_, start), false;
    return true;
  }

  // Reported at the literal's first character, as the reader does.
  bool literal() {
    const char* start = p_;
    const std::string_view word = *p_ == 't' ? "true" : *p_ == 'f' ? "false" : "null";
    std::size_t n = 0;
    while (n < word.size() && start + n < end_ && start[n] == word[n]) ++n;
    const char* after = start + n;
    if (n == word.size() && (after == end_ || ends_token(*after))) {
      if (after == end_) literal_at_end_ = start;
      p_ = after;
      return true;
    }
    if (n < word.size() && after == end_ && depth_ > 0) {
      return fault("EOF while parsing a value", end_, start), false;
    }
    return fault("expected ident", start + 1, start), false;
  }

  const char* p_;
  const char* end_;
  int depth_ = 0;
  std::array<bool, kJsonMaxDepth> kinds_{};  // per open level: object or array
  const char* literal_at_end_ = nullptr;
  std::optional<JsonSyntaxFault> fault_;
};

}  // namespace

JsonNumberToken scan_json_number(std::string_view t) {
  JsonNumberToken n;
  std::size_t i = 0;
  auto digit = [&](std::size_t k) { return k < t.size() && t[k] >= '0' && t[k] <= '9'; };
  if (i < t.size() && t[i] == '-') {
    n.negative = true;
    ++i;
  }
  if (!digit(i)) return n;
  if (t[i] == '0') {
    ++i;
  } else {
    while (digit(i)) {
      const unsigned d = static_cast<unsigned>(t[i] - '0');
      constexpr unsigned __int128 max = ~static_cast<unsigned __int128>(0);
      if (n.magnitude > (max - d) / 10) n.overflow = true;
      n.magnitude = n.magnitude * 10 + d;
      ++i;
    }
  }
  n.integer = true;
  if (i < t.size() && t[i] == '.') {
    n.integer = false;
    ++i;
    if (!digit(i)) return n;
    while (digit(i)) ++i;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    n.integer = false;
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digit(i)) return n;
    while (digit(i)) ++i;
  }
  n.valid = i == t.size();
  return n;
}

long json_hex4(const char* p) {
  long v = 0;
  for (int i = 0; i < 4; ++i) {
    const int h = hex_digit_value(p[i]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

std::optional<JsonSyntaxFault> find_json_syntax_fault(const char* begin, const char* end) {
  return SyntaxScan(begin, end).run();
}

}  // namespace vorn
