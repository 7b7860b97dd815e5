#pragma once

// The declaration of the whole command line: every command with its texts,
// settings and arguments. The parser, the help pages, the usage errors and
// the `subcommands` command are all driven by it.

#include <optional>
#include <string>
#include <vector>

namespace vorn::cli {

enum class ArgKind {
  Switch,    // no value; "true" when given
  Text,      // one value, valid UTF-8
  Path,      // one value, taken as typed, not empty
  Unsigned,  // one value: optional "+" and decimal digits, at most 2^64-1
  TextList,  // positional only: every free word
};

struct ArgDecl {
  std::string id;
  char letter = 0;        // 0: no short form
  std::string long_name;  // empty: no long form
  ArgKind kind = ArgKind::Text;
  std::optional<std::string> default_value;
  bool required = false;
  std::string help;

  // Neither letter nor long name.
  bool positional() const { return letter == 0 && long_name.empty(); }
  bool takes_value() const { return kind != ArgKind::Switch; }
  // The id in capitals ("MAX_DEPTH").
  std::string value_name() const;
};

struct CommandDecl {
  std::string name = {};
  std::string about = {};
  std::string long_about = {};  // empty: long help shows `about`
  bool subcommand_required = false;
  bool help_when_empty = false;  // nothing after the command word: show its help
  bool hidden = false;
  // Whether the parser's -h/--help switch exists; off only for the parser's
  // own `help` command.
  bool help_switch = true;
  std::vector<ArgDecl> args = {};
  std::vector<CommandDecl> subcommands = {};

  const CommandDecl* find_subcommand(std::string_view word) const;
  const ArgDecl* positional_arg() const;
};

// The complete declaration of the top-level command `vorn`. Every call
// yields the same value.
CommandDecl build_cli_command();

// The parser's own nested `help` command of a group (not part of the
// declaration as written).
CommandDecl help_subcommand_decl();

}  // namespace vorn::cli
