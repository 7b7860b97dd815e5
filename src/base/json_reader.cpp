#include "base/json_reader.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <algorithm>

#include "base/json_writer.hpp"

namespace vorn {

namespace od = simdjson::ondemand;

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool starts_scalar(char c) {
  return c == '"' || c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' || c == 'n';
}

std::string_view trim_token(std::string_view t) {
  while (!t.empty() && is_space(t.back())) t.remove_suffix(1);
  return t;
}

constexpr unsigned __int128 kU64Max = UINT64_MAX;
constexpr unsigned __int128 kI64NegMax = static_cast<unsigned __int128>(INT64_MAX) + 1;

// Whether an integer token is shown as an integer (it fits a 64-bit integer,
// or 128 bits when `bits` is 128 and it is not negative) or as floating point.
bool shown_as_integer(const JsonNumberToken& n, int bits) {
  if (n.overflow) return false;
  if (n.negative) return n.magnitude <= kI64NegMax;
  return bits == 128 || n.magnitude <= kU64Max;
}

std::string floating_text(std::string_view token) {
  const std::string text(token);
  const double d = std::strtod(text.c_str(), nullptr);
  std::string out;
  append_json_double(out, d);
  return out;
}

}  // namespace

JsonReader::JsonReader(const char* data, std::size_t size, std::size_t capacity)
    : begin_(data),
      end_(data + size),
      origin_(data),
      capacity_(capacity),
      limit_(data + capacity) {}

JsonReader::JsonReader(const JsonReader& parent, SpanTag)
    : begin_(parent.origin_),
      end_(parent.origin_),
      origin_(parent.origin_),
      capacity_(0),
      limit_(parent.limit_),
      span_(true) {}

// --- positions and errors

const char* JsonReader::current() {
  const char* p = nullptr;
  if (!started_ || doc_.current_location().get(p) || p == nullptr || p > end_) return end_;
  return p;
}

const char* JsonReader::token_start(Value& v) {
  return v.raw_json_token().data();
}

const char* JsonReader::after_last_token() {
  const char* p = current();
  while (p > origin_ && is_space(p[-1])) --p;
  return p;
}

namespace {

// "{message} at line L column C" for the place right after `stop` in the
// text [origin, end).
std::string positioned_in(const char* origin, const char* end, std::string_view message,
                          const char* stop) {
  if (stop < origin) stop = origin;
  if (stop > end) stop = end;
  std::size_t line = 1;
  const char* line_start = origin;
  for (const char* p = origin; p < stop; ++p) {
    const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(stop - p));
    if (nl == nullptr) break;
    p = static_cast<const char*>(nl);
    ++line;
    line_start = p + 1;
  }
  return fmt::format("{} at line {} column {}", message, line, stop - line_start);
}

}  // namespace

std::string JsonReader::positioned(std::string_view message, const char* stop) const {
  return positioned_in(origin_, end_, message, stop);
}

bool JsonReader::error_at(std::string message, const char* stop) {
  if (failed_) return false;
  failed_ = true;
  // Past the cut, the text read is ours, not the document's: what went
  // wrong there is the document's fault.
  message_ = cut_ != nullptr && stop > cut_ ? std::move(fault_message_) : positioned(message, stop);
  return false;
}

// The parser does not tell a literal that the text's end cuts off, or that
// ends the text inside an open array or object, from a malformed one.
bool JsonReader::literal_cut_short(const char* at) {
  if (depth_ == 0) return false;
  const char* p = at;
  while (p < end_ && is_space(*p)) ++p;
  for (const std::string_view word : {"true", "false", "null"}) {
    std::size_t n = 0;
    while (n < word.size() && p + n < end_ && p[n] == word[n]) ++n;
    if (n == 0 || (n < word.size() && p + n != end_)) continue;
    const char* rest = p + n;
    while (rest < end_ && is_space(*rest)) ++rest;
    if (rest != end_) continue;
    const bool in_object = kinds_[static_cast<std::size_t>(depth_ - 1)];
    error_at(n < word.size() ? "EOF while parsing a value"
             : in_object     ? "EOF while parsing an object"
                             : "EOF while parsing a list",
             end_);
    return true;
  }
  return false;
}

bool JsonReader::syntax_error(simdjson::error_code code) {
  if (failed_) return false;
  if (code == simdjson::UTF8_ERROR) {
    failed_ = true;
    message_ = "stream did not contain valid UTF-8";
    return false;
  }
  // Everything before the parser's place has been read without fault, so
  // the first fault of the text is the one it met.
  if (!span_) {
    if (auto fault = find_json_syntax_fault(origin_, end_)) {
      return error_at(fault->message, fault->stop);
    }
  }
  const char* p = current();
  const char* prev = p;
  while (prev > origin_ && is_space(prev[-1])) --prev;
  const char before = prev > origin_ ? prev[-1] : '\0';
  const bool in_object = depth_ > 0 && kinds_[static_cast<std::size_t>(depth_ - 1)];
  const bool value_expected = in_object ? before == ':' : before == '[' || before == ',';
  if (value_expected && literal_cut_short(p)) return false;
  const char* eof_text = depth_ == 0 ? "EOF while parsing a value"
                         : in_object ? "EOF while parsing an object"
                                     : "EOF while parsing a list";
  switch (code) {
    case simdjson::NUMBER_ERROR:
      return error_at("invalid number", p == end_ ? end_ : p + 1);
    case simdjson::STRING_ERROR:
      return error_at("invalid escape", p == end_ ? end_ : p + 1);
    case simdjson::T_ATOM_ERROR:
    case simdjson::F_ATOM_ERROR:
    case simdjson::N_ATOM_ERROR:
      return error_at("expected ident", p == end_ ? end_ : p + 1);
    case simdjson::DEPTH_ERROR:
      return error_at("recursion limit exceeded", p == end_ ? end_ : p + 1);
    case simdjson::INCOMPLETE_ARRAY_OR_OBJECT:
      return error_at(eof_text, end_);
    default:
      break;
  }
  if (p == end_) return error_at(eof_text, end_);
  if ((*p == ']' || *p == '}') && before == ',') return error_at("trailing comma", p + 1);
  if (in_object) {
    if (before == '{' || before == ',') return error_at("key must be a string", p + 1);
    if (before == '"' && *p != ',' && *p != '}') {
      // After a key (a string that follows `{` or `,`) a colon must come.
      const char* q = prev - 1;
      while (q > origin_ && !(q[-1] == '"' && (q - 1 == origin_ || q[-2] != '\\'))) --q;
      const char* k = q > origin_ ? q - 1 : q;
      while (k > origin_ && is_space(k[-1])) --k;
      if (k > origin_ && (k[-1] == '{' || k[-1] == ',')) return error_at("expected `:`", p + 1);
    }
    if (before == ':') return error_at("expected value", p + 1);
    return error_at("expected `,` or `}`", p + 1);
  }
  if (depth_ > 0) {
    if (before == '[' || before == ',') return error_at("expected value", p + 1);
    return error_at("expected `,` or `]`", p + 1);
  }
  return error_at("expected value", p + 1);
}

bool JsonReader::describe(Value& v, std::string& found) {
  od::json_type type;
  if (auto e = v.type().get(type)) return syntax_error(e);
  const char* at = token_start(v);
  switch (type) {
    case od::json_type::array:
      found = "sequence";
      return true;
    case od::json_type::object:
      found = "map";
      return true;
    case od::json_type::null: {
      bool null = false;
      if (v.is_null().get(null) || !null) {
        return literal_cut_short(at) ? false : error_at("expected ident", at + 1);
      }
      found = "null";
      return true;
    }
    case od::json_type::boolean: {
      bool b = false;
      if (v.get_bool().get(b)) {
        return literal_cut_short(at) ? false : error_at("expected ident", at + 1);
      }
      found = fmt::format("boolean `{}`", b ? "true" : "false");
      return true;
    }
    case od::json_type::string: {
      std::string_view s;
      if (auto e = v.get_string().get(s)) return syntax_error(e);
      found = "string ";
      append_json_string(found, s);
      return true;
    }
    case od::json_type::number: {
      const std::string_view token = trim_token(v.raw_json_token());
      const JsonNumberToken n = scan_json_number(token);
      if (!n.valid) return error_at("invalid number", at + token.size());
      if (n.integer && shown_as_integer(n, 64)) {
        found = fmt::format("integer `{}`", token);
      } else {
        found = fmt::format("floating point `{}`", floating_text(token));
      }
      return true;
    }
    default:  // newer parsers name a token that starts no value
      break;
  }
  return syntax_error(simdjson::TAPE_ERROR);
}

bool JsonReader::type_error(Value& v, std::string_view expected) {
  if (failed_) return false;
  const char* at = token_start(v);
  const std::string_view token = trim_token(v.raw_json_token());
  std::string found;
  if (!describe(v, found)) return false;
  // Point past a scalar; a container is reported at its opening bracket.
  const std::size_t len = (token.empty() || token[0] == '[' || token[0] == '{') ? 1 : token.size();
  const char* stop = at + len;
  if (token.size() > 0 && token[0] == '"') stop = after_last_token();
  return error_at(fmt::format("invalid type: {}, expected {}", found, expected), stop);
}

bool JsonReader::extra_element_error() {
  const char* p = current();
  if (cut_ != nullptr && p >= cut_) {
    // The element starts where the copy leaves the text: the text tells
    // what stands there.
    const char* q = text_cut_;
    failed_ = true;
    message_ = q < text_end_ && *q == ']'
                   ? positioned_in(text_origin_, text_end_, "trailing comma", q + 1)
                   : positioned_in(text_origin_, text_end_, "trailing characters",
                                   q < text_end_ ? q + 1 : text_end_);
    return false;
  }
  if (p < end_ && *p == ']') return error_at("trailing comma", p + 1);
  return error_at("trailing characters", p == end_ ? end_ : p + 1);
}

bool JsonReader::length_error(std::size_t n, std::string_view expected) {
  return error_at(fmt::format("invalid length {}, expected {}", n, expected), after_last_token());
}

bool JsonReader::number_error(const char* stop, const char* message) {
  // The parser rejects a number that ends the text; inside an array or an
  // object that means the text stopped early.
  const char* rest = stop;
  while (rest < end_ && is_space(*rest)) ++rest;
  if (rest == end_ && depth_ > 0) return syntax_error(simdjson::INCOMPLETE_ARRAY_OR_OBJECT);
  return error_at(message, stop);
}

bool JsonReader::enter(const char* at, bool object) {
  if (depth_ >= kJsonMaxDepth) return error_at("recursion limit exceeded", at + 1);
  kinds_[static_cast<std::size_t>(depth_)] = object;
  ++depth_;
  return true;
}

// --- values

bool JsonReader::key(od::field& field, std::string_view& key, const char*& stop) {
  const char* p = field.key().raw();
  const char* q = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end_ - p)));
  if (q == nullptr) return syntax_error(simdjson::UNCLOSED_STRING);
  if (std::memchr(p, '\\', static_cast<std::size_t>(q - p)) == nullptr) {
    key = std::string_view(p, static_cast<std::size_t>(q - p));
    stop = q + 1;
    return true;
  }
  if (!unescape(p, key_buffer_, stop)) return false;
  key = key_buffer_;
  return true;
}

namespace {

void append_utf8(std::string& out, unsigned long cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

// Strings are copied straight from the input into their records: the
// parser's own unescaping would first copy every text into a buffer of its
// own, which costs a second pass over fresh memory.
bool JsonReader::unescape(const char* p, std::string& out, const char*& stop) {
  const char* q = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end_ - p)));
  if (q == nullptr) return syntax_error(simdjson::UNCLOSED_STRING);
  const char* bs = static_cast<const char*>(std::memchr(p, '\\', static_cast<std::size_t>(q - p)));
  if (bs == nullptr) {
    out.assign(p, static_cast<std::size_t>(q - p));
    stop = q + 1;
    return true;
  }
  out.assign(p, static_cast<std::size_t>(bs - p));
  p = bs;
  for (;;) {
    if (p >= end_) return syntax_error(simdjson::UNCLOSED_STRING);
    if (*p == '"') {
      stop = p + 1;
      return true;
    }
    // *p is a backslash.
    const char c = p + 1 < end_ ? p[1] : '\0';
    switch (c) {
      case '"':
        out += '"';
        p += 2;
        break;
      case '\\':
        out += '\\';
        p += 2;
        break;
      case '/':
        out += '/';
        p += 2;
        break;
      case 'b':
        out += '\b';
        p += 2;
        break;
      case 'f':
        out += '\f';
        p += 2;
        break;
      case 'n':
        out += '\n';
        p += 2;
        break;
      case 'r':
        out += '\r';
        p += 2;
        break;
      case 't':
        out += '\t';
        p += 2;
        break;
      case 'u': {
        long cp = end_ - p >= 6 ? json_hex4(p + 2) : -1;
        if (cp < 0) return error_at("invalid escape", p + 2);
        p += 6;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return error_at("lone surrogate in hex escape", p);
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          const long low = end_ - p >= 6 && p[0] == '\\' && p[1] == 'u' ? json_hex4(p + 2) : -1;
          if (low < 0xDC00 || low > 0xDFFF) return error_at("lone surrogate in hex escape", p);
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          p += 6;
        }
        append_utf8(out, static_cast<unsigned long>(cp));
        break;
      }
      default:
        return error_at("invalid escape", p + 2);
    }
    const char* run = p;
    while (run < end_ && *run != '"' && *run != '\\') ++run;
    out.append(p, static_cast<std::size_t>(run - p));
    p = run;
  }
}

bool JsonReader::skip(Value& v) {
  od::json_type type;
  if (auto e = v.type().get(type)) return syntax_error(e);
  switch (type) {
    case od::json_type::object: {
      if (!enter(token_start(v), true)) return false;
      od::object object;
      if (auto e = v.get_object().get(object)) return syntax_error(e);
      for (auto member : object) {
        od::field field;
        if (auto e = std::move(member).get(field)) return syntax_error(e);
        std::string_view k;
        const char* stop;
        if (!key(field, k, stop) || !skip(field.value())) return false;
      }
      leave();
      return true;
    }
    case od::json_type::array: {
      if (!enter(token_start(v), false)) return false;
      od::array array;
      if (auto e = v.get_array().get(array)) return syntax_error(e);
      for (auto element : array) {
        Value ev;
        if (auto e = element.get(ev)) return syntax_error(e);
        if (!skip(ev)) return false;
      }
      leave();
      return true;
    }
    default: {
      JsonValue scalar;
      return read_value(v, scalar);
    }
  }
}

bool JsonReader::read_value(Value& v, JsonValue& out) {
  od::json_type type;
  if (auto e = v.type().get(type)) return syntax_error(e);
  const char* at = token_start(v);
  switch (type) {
    case od::json_type::object: {
      if (!enter(at, true)) return false;
      od::object object;
      if (auto e = v.get_object().get(object)) return syntax_error(e);
      JsonValue::Object members;
      for (auto member : object) {
        od::field field;
        if (auto e = std::move(member).get(field)) return syntax_error(e);
        std::string_view k;
        const char* stop;
        if (!key(field, k, stop)) return false;
        JsonValue& slot = members.try_emplace(std::string(k)).first->second;
        slot = JsonValue();
        if (!read_value(field.value(), slot)) return false;
      }
      leave();
      out = JsonValue(std::move(members));
      return true;
    }
    case od::json_type::array: {
      if (!enter(at, false)) return false;
      od::array array;
      if (auto e = v.get_array().get(array)) return syntax_error(e);
      JsonValue::Array elements;
      for (auto element : array) {
        Value ev;
        if (auto e = element.get(ev)) return syntax_error(e);
        if (!read_value(ev, elements.emplace_back())) return false;
      }
      leave();
      out = JsonValue(std::move(elements));
      return true;
    }
    case od::json_type::string: {
      std::string text;
      if (!read_string(v, text)) return false;
      out = JsonValue(std::move(text));
      return true;
    }
    case od::json_type::boolean: {
      bool b;
      if (v.get_bool().get(b)) {
        return literal_cut_short(at) ? false : error_at("expected ident", at + 1);
      }
      out = JsonValue(b);
      return true;
    }
    case od::json_type::null: {
      bool null = false;
      if (v.is_null().get(null) || !null) {
        return literal_cut_short(at) ? false : error_at("expected ident", at + 1);
      }
      out = JsonValue();
      return true;
    }
    case od::json_type::number: {
      const std::string_view token = trim_token(v.raw_json_token());
      const JsonNumberToken n = scan_json_number(token);
      if (!n.valid) return error_at("invalid number", at + token.size());
      // Integers keep their kind when they fit: signed first, then unsigned.
      if (n.integer && !n.overflow && n.negative && n.magnitude <= kI64NegMax) {
        std::int64_t i;
        if (v.get_int64().get(i)) return number_error(at + token.size(), "invalid number");
        out = JsonValue(i);
        return true;
      }
      if (n.integer && !n.overflow && !n.negative && n.magnitude <= kU64Max) {
        std::uint64_t u;
        if (v.get_uint64().get(u)) return number_error(at + token.size(), "invalid number");
        if (u <= static_cast<std::uint64_t>(INT64_MAX))
          out = JsonValue(static_cast<std::int64_t>(u));
        else
          out = JsonValue(u);
        return true;
      }
      double d;
      if (v.get_double().get(d) || !std::isfinite(d)) {
        return number_error(at + token.size(), "number out of range");
      }
      out = JsonValue(d);
      return true;
    }
    default:  // newer parsers name a token that starts no value
      break;
  }
  return syntax_error(simdjson::TAPE_ERROR);
}

bool JsonReader::read_string(Value& v, std::string& out) {
  simdjson::ondemand::raw_json_string raw;
  if (auto e = v.get_raw_json_string().get(raw)) {
    if (e == simdjson::INCORRECT_TYPE) return type_error(v, "a string");
    return syntax_error(e);
  }
  const char* stop;
  return unescape(raw.raw(), out, stop);
}

bool JsonReader::read_bool(Value& v, bool& out) {
  if (auto e = v.get_bool().get(out)) {
    if (e == simdjson::INCORRECT_TYPE) return type_error(v, "a boolean");
    return syntax_error(e);
  }
  return true;
}

bool JsonReader::read_integer_token(Value& v, std::string_view expected, bool allow_negative,
                                    int bits, unsigned __int128& magnitude, bool& negative) {
  od::json_type type;
  if (auto e = v.type().get(type)) return syntax_error(e);
  if (type != od::json_type::number) return type_error(v, expected);
  const char* at = token_start(v);
  const std::string_view token = trim_token(v.raw_json_token());
  const char* stop = at + token.size();
  const JsonNumberToken n = scan_json_number(token);
  if (!n.valid) return error_at("invalid number", stop);
  if (!n.integer || !shown_as_integer(n, bits)) {
    const std::string text = floating_text(token);
    if (text == "null") return error_at("number out of range", stop);
    return error_at(fmt::format("invalid type: floating point `{}`, expected {}", text, expected),
                    stop);
  }
  const bool out_of_range = n.negative ? (!allow_negative && n.magnitude != 0)
                                       : (bits == 64 && allow_negative &&
                                          n.magnitude > static_cast<unsigned __int128>(INT64_MAX));
  if (out_of_range) {
    return error_at(fmt::format("invalid value: integer `{}`, expected {}", token, expected), stop);
  }
  // The value is good; let the parser step over the token.
  double ignored;
  if (v.get_double().get(ignored)) return number_error(stop, "number out of range");
  magnitude = n.magnitude;
  negative = n.negative;
  return true;
}

bool JsonReader::read_u64(Value& v, std::uint64_t& out) {
  if (!v.get_uint64().get(out)) return true;
  unsigned __int128 m = 0;
  bool negative = false;
  if (!read_integer_token(v, "u64", false, 64, m, negative)) return false;
  out = static_cast<std::uint64_t>(m);
  return true;
}

bool JsonReader::read_i64(Value& v, std::int64_t& out) {
  if (!v.get_int64().get(out)) return true;
  unsigned __int128 m = 0;
  bool negative = false;
  if (!read_integer_token(v, "i64", true, 64, m, negative)) return false;
  out = negative ? static_cast<std::int64_t>(~static_cast<std::uint64_t>(m) + 1)
                 : static_cast<std::int64_t>(m);
  return true;
}

bool JsonReader::read_u128(Value& v, unsigned __int128& out) {
  std::uint64_t small;
  if (!v.get_uint64().get(small)) {
    out = small;
    return true;
  }
  unsigned __int128 m = 0;
  bool negative = false;
  if (!read_integer_token(v, "u128", false, 128, m, negative)) return false;
  out = m;
  return true;
}

// --- top level

bool JsonReader::start(Value& top) {
  const std::size_t size = static_cast<std::size_t>(end_ - begin_);
  if (auto e = parser_.iterate(begin_, size, capacity_).get(doc_)) {
    if (e == simdjson::EMPTY) return error_at("EOF while parsing a value", end_);
    if (e == simdjson::UTF8_ERROR) return syntax_error(e);
    // A fault in a string anywhere: the text's first fault may lie before
    // it.
    if (e == simdjson::UNESCAPED_CHARS || e == simdjson::UNCLOSED_STRING) {
      return start_before_fault(top, e);
    }
    if (!span_) {
      if (auto fault = find_json_syntax_fault(origin_, end_)) {
        return error_at(fault->message, fault->stop);
      }
    }
    return error_at(simdjson::error_message(e), begin_);
  }
  started_ = true;
  auto e = doc_.get_value().get(top);
  if (e != simdjson::SCALAR_DOCUMENT_AS_VALUE) {
    if (e) return start_before_fault(top, e);
    return true;
  }
  // Only a string, a number or a literal makes a scalar document; what else
  // stands first is a fault of its own (a closing bracket would close the
  // brackets put around the text below).
  const char* first = std::find_if_not(begin_, end_, is_space);
  if (first < end_ && !starts_scalar(*first)) return syntax_error(simdjson::TAPE_ERROR);
  // The on-demand parser hands out no value for a scalar document: read it
  // as the only element of "[text]" instead, positions shifted back by one.
  wrapped_text_.reserve(size + 2 + simdjson::SIMDJSON_PADDING);
  wrapped_text_.assign(1, '[');
  wrapped_text_.append(begin_, size);
  wrapped_text_.push_back(']');
  origin_ = wrapped_text_.data() + 1;
  begin_ = wrapped_text_.data();
  end_ = origin_ + size;
  wrapped_ = true;
  if (auto e2 =
          parser_.iterate(wrapped_text_.data(), wrapped_text_.size(), wrapped_text_.capacity())
              .get(doc_)) {
    return error_at(simdjson::error_message(e2), begin_);
  }
  if (auto e2 = doc_.get_array().get(wrapped_array_)) return syntax_error(e2);
  if (auto e2 = wrapped_array_.begin().get(wrapped_it_)) return syntax_error(e2);
  if (auto e2 = (*wrapped_it_).get(top)) return syntax_error(e2);
  return true;
}

// The parser refuses some documents before handing out any of them: one
// with a fault in a string anywhere, and, in newer versions, one whose last
// token does not close its first (one cut short, or with more after its
// end), where older ones read up to the fault. What comes before the
// text's first fault is read all the same, from a copy that ends there and
// closes what is open there (a scalar bracketed, as in start()), so that an
// error in it is reported as it would be in the whole text; an error from
// the cut on, or none, is the fault itself.
bool JsonReader::start_before_fault(Value& top, simdjson::error_code refused) {
  std::optional<JsonSyntaxFault> fault;
  if (!span_) fault = find_json_syntax_fault(origin_, end_);
  if (!fault) return syntax_error(refused);
  // A fault in a string's bytes stops the parser before it has checked all
  // of the encoding, and how much it has checked differs between its
  // kernels. Unless that fault is the first, the text is judged as every
  // other faulty text is: by its encoding first.
  if ((refused == simdjson::UNESCAPED_CHARS || refused == simdjson::UNCLOSED_STRING) &&
      !fault->string_body &&
      !simdjson::validate_utf8(origin_, static_cast<std::size_t>(end_ - origin_))) {
    return syntax_error(simdjson::UTF8_ERROR);
  }
  fault_message_ = positioned(fault->message, fault->stop);
  const auto kept = static_cast<std::size_t>(fault->cut - origin_);
  const char* first = std::find_if_not(origin_, fault->cut, is_space);
  // A parallel decode reads a failed document again on one thread.
  if (parallel_ != nullptr || first == fault->cut) return report_fault();
  const bool scalar = starts_scalar(*first);
  text_origin_ = origin_;
  text_end_ = end_;
  text_cut_ = fault->cut;
  wrapped_text_.reserve(kept + fault->closers.size() + 2 + simdjson::SIMDJSON_PADDING);
  wrapped_text_.assign(scalar ? "[" : "");
  wrapped_text_.append(origin_, kept);
  wrapped_text_ += fault->closers;
  if (scalar) wrapped_text_ += ']';
  begin_ = wrapped_text_.data();
  origin_ = begin_ + (scalar ? 1 : 0);
  end_ = origin_ + kept + fault->closers.size();
  limit_ = begin_ + wrapped_text_.capacity();
  cut_ = origin_ + kept;
  wrapped_ = scalar;
  if (parser_.iterate(begin_, wrapped_text_.size(), wrapped_text_.capacity()).get(doc_)) {
    return report_fault();
  }
  started_ = true;
  if (!scalar) return doc_.get_value().get(top) ? report_fault() : true;
  if (doc_.get_array().get(wrapped_array_) || wrapped_array_.begin().get(wrapped_it_) ||
      (*wrapped_it_).get(top)) {
    return report_fault();
  }
  return true;
}

bool JsonReader::report_fault() {
  if (failed_) return false;
  failed_ = true;
  message_ = std::move(fault_message_);
  return false;
}

bool JsonReader::finish() {
  // Read up to a fault: the fault is what remains.
  if (cut_ != nullptr) return report_fault();
  if (wrapped_) {
    ++wrapped_it_;
    od::array_iterator done;
    if (wrapped_array_.end().get(done)) return true;
    if (wrapped_it_ != done) {
      const char* p = current();
      while (p < end_ && is_space(*p)) ++p;
      return error_at("trailing characters", p < end_ ? p + 1 : end_);
    }
    return true;
  }
  const char* p = nullptr;
  if (doc_.current_location().get(p) || p == nullptr || p >= end_) return true;
  return error_at("trailing characters", p + 1);
}

Result<JsonValue> parse_json(std::string_view text) {
  return decode_json<JsonValue>(text);
}

}  // namespace vorn
