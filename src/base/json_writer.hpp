#pragma once

#include <string>
#include <string_view>

#include "base/json_value.hpp"

namespace vorn {

// Appends `text` as a JSON string (quotes included) with the escapes of the
// manifest file: \" \\ \b \t \n \f \r, \u00XX for the other control
// characters, everything else as its UTF-8 bytes.
void append_json_string(std::string& out, std::string_view text);

// Compact form: no white space between tokens.
std::string to_json_compact(const JsonValue& value);

// Pretty form: two-space indentation, "key": value, {} and [] for empty
// containers, one element per line, no line break after the last brace.
std::string to_json_pretty(const JsonValue& value);

}  // namespace vorn
