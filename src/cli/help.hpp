#pragma once

// Help pages and usage errors, laid out from the declaration.

#include <string>
#include <string_view>
#include <vector>

#include "base/style.hpp"
#include "cli/declaration.hpp"

namespace vorn::cli {

// Where a command sits: the program name and the command words leading to
// it ({} for the top level, {"sources", "list"} for a nested command).
struct CommandPath {
  std::string program;
  std::vector<std::string> words;

  std::string display() const;  // "vorn sources list"
};

// "Usage: vorn lineage [OPTIONS] <MODEL>" with a line break.
std::string render_usage(const CommandDecl& cmd, const CommandPath& path, bool color);

// The help page of `cmd`; `long_help` picks the long about where one exists.
std::string render_help(const CommandDecl& cmd, const CommandPath& path, bool long_help,
                        bool color);

// "error: " + message, the tips, the usage line of `cmd` and the pointer to
// --help, every part separated by a blank line.
std::string render_usage_error(const CommandDecl& cmd, const CommandPath& path,
                               const std::vector<Styled>& message,
                               const std::vector<std::vector<Styled>>& tips, bool color);

// The texts of a tool like this one share these looks.
inline Styled literal(std::string text) {
  return paint(std::move(text)).bold();
}
inline Styled invalid(std::string text) {
  return paint(std::move(text), Color::Yellow);
}
inline Styled valid(std::string text) {
  return paint(std::move(text), Color::Green);
}

}  // namespace vorn::cli
