/*
 * Text helpers shared by the lineage reports: a coloured rule, line splitting that borrows the
 * input, and comma joining.
 */
#include "lineage/report_text.hpp"

namespace vorn {

namespace {

std::string repeat(std::string_view piece, std::size_t times) {
  std::string text;
  text.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

}  // namespace

Styled heavy_rule() {
  return paint(repeat("═", 80), Color::BrightBlue);
}

std::vector<std::string_view> split_report_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // A final line feed leaves the text empty, which ends the loop without adding an empty line.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string join_comma(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) {
    // Comparing addresses rather than values still puts separators between equal strings.
    if (&item != &items.front()) text += ", ";
    text += item;
  }
  return text;
}

}  // namespace vorn
