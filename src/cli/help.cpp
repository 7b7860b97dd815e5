/*
 * Turns the command declarations into help pages, usage lines and usage-error texts. Pieces are
 * built as Styled values and written by render, which applies styling only when `color` is set.
 * render_section prints a bold, underlined heading followed by two-column rows aligned on the
 * widest left column. render_help composes the description, usage, Commands, Arguments and Options
 * sections in that order. render_usage_error reuses render_usage, so errors and help show the same
 * usage line.
 */
#include "cli/help.hpp"

#include <algorithm>

namespace vorn::cli {

namespace {

Styled heading(std::string text) {
  return paint(std::move(text)).bold().underline();
}

// Display width in characters; help texts hold no wide characters.
std::size_t width(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) {
    // Counts bytes that are not UTF-8 continuation bytes (10xxxxxx), so it counts code points. For
    // example, "→" is three bytes but counts as 1.
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

struct Row {
  std::vector<Styled> left;
  std::string right;
};

std::size_t row_width(const Row& row) {
  std::size_t n = 0;
  // Only the left column counts, and only the text of each piece, so escape codes added by styling
  // never shift the alignment.
  for (const Styled& s : row.left) n += width(s.text);
  return n;
}

void render_section(std::string& out, const std::string& title, const std::vector<Row>& rows,
                    bool color) {
  render(out, heading(title + ":"), color);
  out += '\n';
  std::size_t column = 0;
  for (const Row& row : rows) column = std::max(column, row_width(row));
  for (const Row& row : rows) {
    out += "  ";
    for (const Styled& s : row.left) render(out, s, color);
    if (!row.right.empty()) {
      // Pads to the widest left column plus two spaces. With left widths of 4 and 11, the shorter
      // row gets 9 spaces and the longer gets 2. Rows with no right text get no trailing padding.
      out.append(column - row_width(row) + 2, ' ');
      out += row.right;
    }
    out += '\n';
  }
}

std::string positional_display(const ArgDecl& arg) {
  std::string name = arg.value_name();
  // Angle brackets for required, brackets for optional, plus "..." for a list. For example,
  // "<MODEL>" versus "[MODELS]...".
  if (arg.required)
    name = "<" + name + ">";
  else
    name = "[" + name + "]";
  if (arg.kind == ArgKind::TextList) name += "...";
  return name;
}

bool has_options(const CommandDecl& cmd) {
  return std::any_of(cmd.args.begin(), cmd.args.end(),
                     [](const ArgDecl& a) { return !a.positional(); });
}

std::string with_default(const ArgDecl& arg) {
  std::string text = arg.help;
  if (arg.default_value) text += " [default: " + *arg.default_value + "]";
  return text;
}

}  // namespace

std::string CommandPath::display() const {
  std::string text = program;
  for (const std::string& w : words) text += " " + w;
  return text;
}

std::string render_usage(const CommandDecl& cmd, const CommandPath& path, bool color) {
  std::string out;
  render(out, heading("Usage:"), color);
  out += ' ';
  render(out, literal(path.display()), color);
  if (has_options(cmd)) out += " [OPTIONS]";
  if (const ArgDecl* pos = cmd.positional_arg()) out += " " + positional_display(*pos);
  // " <COMMAND>" when a subcommand must follow, as for groups and the root; otherwise "
  // [COMMAND]".
  if (!cmd.subcommands.empty()) out += cmd.subcommand_required ? " <COMMAND>" : " [COMMAND]";
  out += '\n';
  return out;
}

std::string render_help(const CommandDecl& cmd, const CommandPath& path, bool long_help,
                        bool color) {
  std::string out;
  // Long help falls back to `about` when no long text is declared, so --help and -h look the same
  // for most commands.
  const std::string& description =
      long_help && !cmd.long_about.empty() ? cmd.long_about : cmd.about;
  if (!description.empty()) {
    out += description;
    out += "\n\n";
  }
  out += render_usage(cmd, path, color);

  if (!cmd.subcommands.empty()) {
    std::vector<Row> rows;
    for (const CommandDecl& sub : cmd.subcommands) {
      // Hidden commands are left out, and the parser's own help command is always added last.
      if (!sub.hidden) rows.push_back({{literal(sub.name)}, sub.about});
    }
    CommandDecl help = help_subcommand_decl();
    rows.push_back({{literal(help.name)}, help.about});
    out += '\n';
    render_section(out, "Commands", rows, color);
  }

  std::vector<Row> positionals;
  std::vector<Row> options;
  for (const ArgDecl& arg : cmd.args) {
    if (arg.positional()) {
      positionals.push_back({{literal(positional_display(arg))}, with_default(arg)});
      continue;
    }
    Row row;
    if (arg.letter != 0) {
      row.left.push_back(literal(std::string("-") + arg.letter));
      if (!arg.long_name.empty()) row.left.push_back(paint(", "));
    } else {
      // Four spaces stand in for "-x, " so long names without a letter line up with those that
      // have one.
      row.left.push_back(paint("    "));
    }
    if (!arg.long_name.empty()) row.left.push_back(literal("--" + arg.long_name));
    if (arg.takes_value()) row.left.push_back(paint(" <" + arg.value_name() + ">"));
    row.right = with_default(arg);
    options.push_back(std::move(row));
  }
  if (cmd.help_switch) {
    std::string text = "Print help";
    // The hint text appears only when -h and --help actually differ, which is when long_about is
    // set. It points to the other form.
    if (!cmd.long_about.empty()) {
      text = long_help ? "Print help (see a summary with '-h')"
                       : "Print help (see more with '--help')";
    }
    options.push_back({{literal("-h"), paint(", "), literal("--help")}, text});
  }
  if (!positionals.empty()) {
    out += '\n';
    render_section(out, "Arguments", positionals, color);
  }
  if (!options.empty()) {
    out += '\n';
    render_section(out, "Options", options, color);
  }
  return out;
}

std::string render_usage_error(const CommandDecl& cmd, const CommandPath& path,
                               const std::vector<Styled>& message,
                               const std::vector<std::vector<Styled>>& tips, bool color) {
  std::string out;
  // Layout: a red, bold "error:" line, then an optional block of "tip:" lines, then a blank line,
  // the command's usage and a closing pointer to --help.
  render(out, paint("error:", Color::Red).bold(), color);
  out += ' ';
  for (const Styled& piece : message) render(out, piece, color);
  out += '\n';
  if (!tips.empty()) {
    out += '\n';
    for (const std::vector<Styled>& tip : tips) {
      out += "  ";
      render(out, valid("tip:"), color);
      out += ' ';
      for (const Styled& piece : tip) render(out, piece, color);
      out += '\n';
    }
  }
  out += '\n';
  out += render_usage(cmd, path, color);
  out += '\n';
  out += "For more information, try '";
  render(out, literal("--help"), color);
  out += "'.\n";
  return out;
}

}  // namespace vorn::cli
