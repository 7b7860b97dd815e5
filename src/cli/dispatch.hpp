#pragma once

#include "base/error.hpp"
#include "cli/cli.hpp"

namespace vorn::cli {

// Runs the one command that `cli` names.
Status dispatch(const Cli& cli);

}  // namespace vorn::cli
