#pragma once

// The JSON grammar as the reader holds a text to it, in our own code: the
// shape of a number token, and the first place where a text stops being
// JSON. The parser finds the same faults, but which one it names first and
// where differs from one of its versions (and processor kernels) to the
// next, so the reader asks this scan whenever the parser fails.

#include <optional>
#include <string>
#include <string_view>

namespace vorn {

// Arrays and objects nest at most this deep; the top-level value counts as
// the first level.
inline constexpr int kJsonMaxDepth = 127;

// The shape of a number token, checked against the JSON grammar:
// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
struct JsonNumberToken {
  bool valid = false;
  bool integer = false;  // no fraction, no exponent
  bool negative = false;
  bool overflow = false;  // integer magnitude beyond 128 bits
  unsigned __int128 magnitude = 0;
};

JsonNumberToken scan_json_number(std::string_view token);

// The four hexadecimal digits of a \u escape at `p`, or -1.
long json_hex4(const char* p);

// Where a text stops being JSON, as the reader reports it: `message` at
// `stop` (after the last byte read). The bytes before `cut`, the start of
// the token at fault, begin a document well; `closers` closes the arrays
// and objects open there, innermost first. `string_body` marks the faults
// of a string's bytes themselves, a control character in it or the text's
// end inside it: the parser reports those ahead of everything else, the
// encoding included.
struct JsonSyntaxFault {
  const char* message;
  const char* stop;
  const char* cut;
  std::string closers;
  bool string_body = false;
};

// The first syntax fault of [begin, end) in text order, the nesting limit
// and the faults inside strings (left open, a control character) included;
// none when it holds one JSON value with white space around it. The bytes
// are not checked as UTF-8.
std::optional<JsonSyntaxFault> find_json_syntax_fault(const char* begin, const char* end);

}  // namespace vorn
