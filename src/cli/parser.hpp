#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "cli/cli.hpp"
#include "cli/declaration.hpp"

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

// What the parser found on one command level: the values by argument id
// (every argument that has a value, given or by default; switches read
// "true" or "false") and the chosen nested command, if any.
struct ArgMatches {
  std::map<std::string, std::vector<std::string>, std::less<>> values;
  std::string subcommand_name;
  std::shared_ptr<const ArgMatches> subcommand;

  const std::vector<std::string>* find(std::string_view id) const;
};

using MatchResult = std::variant<ArgMatches, HelpRequest, UsageError>;

// Parses `args` against `decl`; `program` names the program in help pages and
// usage lines.
MatchResult parse_matches(const CommandDecl& decl, const std::vector<std::string>& args,
                          std::string_view program, bool color);

// The program name shown in help and usage lines: the file name of
// `args[0]` ("vorn" when there is none).
std::string program_name(const std::vector<std::string>& args);

// An unsigned 64-bit decimal: optional "+" and digits. The error message is
// the reason ("invalid digit found in string", ...).
Result<std::uint64_t> parse_unsigned(std::string_view text);

// The parse result as records.
Result<Cli> cli_from_matches(const ArgMatches& matches);
Result<TestsCommands> tests_command_from_matches(const ArgMatches& matches);
Result<MacrosCommands> macros_command_from_matches(const ArgMatches& matches);
Result<ColumnsCommands> columns_command_from_matches(const ArgMatches& matches);

// A conversion error as a usage error against the top-level command.
UsageError format_cli_parse_error(const Error& error, std::string_view program, bool color);

}  // namespace vorn::cli
