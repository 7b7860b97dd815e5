#pragma once

#include <string>
#include <string_view>

namespace vorn {

// Replaces every occurrence of `from` in `text` at or after `start`, left to
// right, without looking at what was put in; whether anything was replaced.
bool replace_text(std::string& text, std::string_view from, std::string_view to,
                  std::size_t start = 0);

}  // namespace vorn
