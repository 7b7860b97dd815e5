#pragma once

#include <string>
#include <variant>
#include <vector>

#include "cli/cli.hpp"

namespace vorn::cli {

// Help that was asked for (`-h`, `--help`, `help`): standard output, status 0;
// or shown because nothing followed a command that needs one
// (`to_stderr`): standard error, status 2.
struct HelpRequest {
  std::string text;
  bool to_stderr = false;
};

// A usage error, already formatted ("error: ...", the usage line, the
// "For more information" line): standard error, status 2.
struct UsageError {
  std::string text;
};

using ParseResult = std::variant<Cli, HelpRequest, UsageError>;

// Parses the process arguments (`args[0]` is the program as invoked). Pure:
// prints nothing. `color` decides whether help and errors carry styles.
ParseResult parse(const std::vector<std::string>& args, bool color);

}  // namespace vorn::cli
