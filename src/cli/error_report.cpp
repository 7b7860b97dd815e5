#include "cli/error_report.hpp"

#include <fmt/format.h>

#include <string_view>

#include "base/escape.hpp"

namespace vorn::cli {

namespace {

// An error's texts escape a name, a path or a project file's text where
// they quote it. The report is the last guard, for a text that came from
// anywhere else (a library's exception, a place that missed it): nothing
// reaches the terminal raw but the tabs and line feeds of the messages
// that have lines, such as a pattern's fault under its marker.
constexpr KeptControls kKept = KeptControls::TabAndLineFeed;

// Appends `raw` with its controls escaped, putting `indent` before every
// line after the first so a multi-line cause stays under its own heading.
// Empty lines stay empty.
void append_indented(std::string& out, std::string_view raw, std::string_view indent) {
  const std::string escaped = escape_controls(raw, kKept);
  const std::string_view text = escaped;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
    if (start > 0 && !line.empty()) out += indent;
    out += line;
    if (end == std::string_view::npos) break;
    out += '\n';
    start = end + 1;
  }
}

}  // namespace

std::string format_error_report(const Error& error) {
  std::string out = "Error: ";
  append_escaped(out, error.message(), kKept);
  const auto& causes = error.causes();
  if (!causes.empty()) {
    out += "\n\nCaused by:";
    if (causes.size() == 1) {
      out += "\n    ";
      append_indented(out, causes.front(), "    ");
    } else {
      for (std::size_t i = 0; i < causes.size(); ++i) {
        out += fmt::format("\n{:>5}: ", i);
        append_indented(out, causes[i], "       ");
      }
    }
  }
  out += '\n';
  return out;
}

std::string write_failure_report(int errnum) {
  // One line: the reason is short, and the report ends the process.
  std::string message = "cannot write to standard output";
  if (errnum != 0) message += ": " + os_error_text(errnum);
  return format_error_report(Error(std::move(message)));
}

}  // namespace vorn::cli
