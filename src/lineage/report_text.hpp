#pragma once

// Small pieces of text shared by the lineage reports.

#include <string>
#include <string_view>
#include <vector>

#include "base/style.hpp"

namespace vorn {

// The rule that frames the sections: 80 "═", bright blue.
Styled heavy_rule();

// `text` cut at every line feed; a carriage return ending a piece is
// dropped, a final line feed starts no empty last line, and an empty text
// has no lines.
std::vector<std::string_view> split_report_lines(std::string_view text);

// `items` joined with ", ".
std::string join_comma(const std::vector<std::string>& items);

}  // namespace vorn
