/*
 * Lists the declared subcommands as JSON after stripping terminal escape sequences and control
 * characters from their descriptions. subcommands_to_json walks the top command's subcommands,
 * skipping the one named 'subcommands', and append_entry writes each with its own subcommands but
 * no deeper; print_subcommands_json writes the result as a single line.
 */
#include "cli/subcommands.hpp"

#include "base/json_writer.hpp"
#include "base/output.hpp"

namespace vorn::cli {

namespace {

void append_entry(std::string& out, const CommandDecl& cmd, bool with_subcommands) {
  out += "{\"description\":";
  append_json_string(out, strip_control(cmd.about));
  out += ",\"name\":";
  append_json_string(out, cmd.name);
  if (with_subcommands) {
    out += ",\"subcommands\":[";
    bool first = true;
    for (const CommandDecl& sub : cmd.subcommands) {
      if (!first) out += ',';
      first = false;
      // false here stops the listing at the second level.
      append_entry(out, sub, false);
    }
    out += ']';
  }
  out += '}';
}

}  // namespace

std::string strip_control(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Escape sequences are dropped whole: '\x1b[1mbold\x1b[0m' leaves 'bold'; an unterminated one
    // drops everything to the end, and after any other escape only the next byte goes with it.
    if (c == 0x1B) {
      ++i;
      if (i >= text.size()) break;
      const char kind = text[i++];
      if (kind == '[') {
        // Parameters and intermediates up to the final byte.
        while (i < text.size()) {
          const auto b = static_cast<unsigned char>(text[i++]);
          if (b >= 0x40 && b <= 0x7E) break;
        }
      } else if (kind == ']') {
        // Ends with BEL or with ESC '\'.
        while (i < text.size()) {
          if (text[i] == '\a') {
            ++i;
            break;
          }
          if (text[i] == 0x1B && i + 1 < text.size() && text[i + 1] == '\\') {
            i += 2;
            break;
          }
          ++i;
        }
      }
      continue;
    }
    // Other C0 controls and DEL go; tab, newline, form feed and carriage return stay.
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\f' && c != '\r') || c == 0x7F) {
      ++i;
      continue;
    }
    // U+0080 to U+009F, the second set of control characters.
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        i += 2;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

std::string subcommands_to_json(const CommandDecl& top) {
  std::string out = "[";
  bool first = true;
  for (const CommandDecl& cmd : top.subcommands) {
    if (cmd.name == "subcommands") continue;
    if (!first) out += ',';
    first = false;
    append_entry(out, cmd, true);
  }
  out += ']';
  return out;
}

Status print_subcommands_json() {
  std::string line = subcommands_to_json(build_cli_command());
  line += '\n';
  out().write(line);
  return {};
}

}  // namespace vorn::cli
