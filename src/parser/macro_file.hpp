#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/utf8.hpp"
#include "records/records.hpp"

namespace vorn {

// The macro, materialization and test definitions of one file, macros first,
// then materializations, then tests, each kind in text order.
Result<std::vector<MacroInfo>> parse_macro_file(const std::filesystem::path& project_path,
                                                const std::filesystem::path& file);

// The same text already read (for tests and callers that hold the text);
// text that is not valid UTF-8 is read as `parse_sql` reads it.
std::vector<MacroInfo> parse_macro_text(std::string_view text, const std::string& path_text);
std::vector<MacroInfo> parse_macro_text(Utf8View text, const std::string& path_text);

}  // namespace vorn
