#pragma once

// Starting outside programs: never through a shell, always from an absolute
// path, with both output streams captured.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace vorn {

// Finds `name` on the search path `path_list` (the form of PATH: entries
// separated by ":"). Only absolute entries are tried: an empty or relative
// entry ("", ".", "bin") would make the answer depend on the working folder,
// and would run a program shipped inside the folder being worked on. A name
// that holds a "/" is not searched; it is made absolute against the current
// working folder. Fails with the system's text for ENOENT (or EACCES when
// only a file without execute permission was found).
Result<std::filesystem::path> find_program_in(std::string_view name, std::string_view path_list);

// The same with the process's PATH ("/usr/bin:/bin" when it is unset).
Result<std::filesystem::path> find_program(std::string_view name);

struct ProcessSpec {
  std::filesystem::path program;  // absolute, see find_program
  std::vector<std::string> args;  // argv[0] first
  // The child's working folder; the parent's own stays as it is.
  std::optional<std::filesystem::path> working_dir;
};

// How a child ended.
struct ProcessExit {
  std::optional<int> exit_code;    // set when the child exited
  std::optional<int> term_signal;  // set when a signal ended it

  bool success() const { return exit_code && *exit_code == 0; }
};

struct ProcessOutput : ProcessExit {
  std::string stdout_bytes;
  std::string stderr_bytes;
};

// Takes each piece of a child's output as it is read.
using OutputSink = std::function<void(std::string_view bytes)>;

// Runs the program to its end: standard input from /dev/null, the parent's
// environment, the broken-pipe signal back at its default, both output
// streams read together so that a child filling one of them cannot stall.
// Fails with the system's text ("No such file or directory (os error 2)")
// when the child cannot be started, also when its working folder cannot be
// entered.
Result<ProcessOutput> run_process(const ProcessSpec& spec);

// The same, handing each stream's output to its sink piece by piece while the
// child runs instead of holding it: for output that only passes through.
Result<ProcessExit> run_process_streaming(const ProcessSpec& spec, const OutputSink& on_stdout,
                                          const OutputSink& on_stderr);

}  // namespace vorn
