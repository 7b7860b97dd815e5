#pragma once

#include <string>
#include <vector>

namespace vorn::cli {

// Runs one command line to its end and returns the process exit status:
// 0 success or help asked for, 1 a failed command (its error report written
// to standard error), 2 a usage error or help shown because a command was
// missing. A write to standard output that failed (a reader that went away)
// turns success into 1, without a message.
int cli_main(int argc, char** argv);

// The same for arguments already collected (`args[0]` is the program).
int cli_main(std::vector<std::string> args);

}  // namespace vorn::cli
