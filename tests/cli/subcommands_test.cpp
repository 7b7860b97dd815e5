/*
 * Checks the JSON list of subcommands in three ways: the printed line is compared with a stored
 * file, control characters and sequences are removed from description text, and the JSON builder's
 * escaping and omission rules are tested. The first test turns output capture on only around the
 * print, so later tests print normally.
 */
#include "cli/subcommands.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/output.hpp"

namespace vorn::cli {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Subcommands, PrintsTheCommandListAsOneJsonLine) {
  // Capture is turned on before printing so that take_captured returns the whole printed line.
  out().capture(true);
  ASSERT_TRUE(print_subcommands_json().has_value());
  const std::string printed = out().take_captured();
  out().capture(false);
  EXPECT_EQ(printed, read_file(VORN_SOURCE_DIR "/tests/cli/data/subcommands.json"));
}

TEST(Subcommands, DescriptionsLoseControlSequencesAndCharacters) {
  struct Case {
    std::string in, out;
  };
  // Tab, newline, form feed and carriage return are kept. NUL, bell, DEL, the control after c1 and
  // escape sequences are removed, including a lone escape byte at the very end.
  const std::vector<Case> cases = {
      {"plain text", "plain text"},
      {"\x1b[1;31mred\x1b[0m text", "red text"},
      {"link \x1b]8;;http://x\x07here\x1b]8;;\x1b\\ end", "link here end"},
      {"bell\x07 del\x7f nul", "bell del nul"},
      {std::string("a\0b", 3), "ab"},
      {"tab\tline\nfeed\fret\r", "tab\tline\nfeed\fret\r"},
      {"c1\xc2\x9b here \xe2\x86\x92 kept", "c1 here \xe2\x86\x92 kept"},
      {"dangling \x1b", "dangling "},
  };
  // The input is streamed into each failure, so the case that broke is visible.
  for (const Case& c : cases) EXPECT_EQ(strip_control(c.in), c.out) << c.in;
}

TEST(Subcommands, EscapesTextsAndLeavesOutOnlyItself) {
  CommandDecl top{.name = "x"};
  top.subcommands = {
      {.name = "quote", .about = "say \"hi\" \\ there"},
      {.name = "subcommands", .about = "hidden"},
      {.name = "group", .about = "", .subcommands = {{.name = "a", .about = "A\ttab"}}},
  };
  // The entry named subcommands is left out. Top-level entries carry a subcommands key, empty when
  // there is nothing under it, and the entry nested under group has no such key. Keys appear in
  // sorted order, and quotes, backslashes and tabs are escaped.
  EXPECT_EQ(
      subcommands_to_json(top),
      R"([{"description":"say \"hi\" \\ there","name":"quote","subcommands":[]},)"
      R"({"description":"","name":"group","subcommands":[{"description":"A\ttab","name":"a"}]}])");
}

}  // namespace
}  // namespace vorn::cli
