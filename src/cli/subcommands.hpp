#pragma once

// The hidden `subcommands` command: the command list as one line of JSON,
// for editors and tools that drive vorn.

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "cli/declaration.hpp"

namespace vorn::cli {

// `text` without terminal control sequences and control characters (tab,
// line feed, form feed and carriage return stay).
std::string strip_control(std::string_view text);

// The JSON array (compact, no line break) of the nested commands of `top`,
// leaving out `subcommands` itself.
std::string subcommands_to_json(const CommandDecl& top);

// Writes the array of the declaration and a line break to standard output.
Status print_subcommands_json();

}  // namespace vorn::cli
