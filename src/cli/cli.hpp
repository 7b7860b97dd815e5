#pragma once

// The parsed command line: the project folder and the one command named,
// with its options (commands/options.hpp).

#include <filesystem>
#include <variant>

#include "commands/options.hpp"

namespace vorn::cli {

// The hidden `subcommands` command (cli/subcommands): cli answers it itself.
struct SubcommandsCmd {};

// In the order of the command list.
using Commands =
    std::variant<BuildCmd, LineageCmd, InfoCmd, ListCmd, SourcesCmd, ImpactCmd, SchemaCmd,
                 MacrosCmd, CompileCmd, RunCmd, ColumnsCmd, TestsCmd, SubcommandsCmd>;

struct Cli {
  std::filesystem::path project = ".";
  Commands command;
};

}  // namespace vorn::cli
