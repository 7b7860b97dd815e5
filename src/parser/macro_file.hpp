#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "records/records.hpp"

namespace vorn {

using NamedMacro = std::pair<std::string, MacroInfo>;

// The macro, materialization and test definitions of one file, macros first,
// then materializations, then tests, each kind in text order.
Result<std::vector<MacroInfo>> parse_macro_file(const std::filesystem::path& project_path,
                                                const std::filesystem::path& file);

// The same text already read (for tests and callers that hold the text).
std::vector<MacroInfo> parse_macro_text(std::string_view text, const std::string& path_text);

// Over a list of files on the worker pool; unreadable files are left out; the
// result keeps the list's order.
std::vector<NamedMacro> parse_macro_files(const std::vector<std::filesystem::path>& files,
                                          const std::filesystem::path& project_path);
std::vector<NamedMacro> parse_test_file_macros(const std::vector<std::filesystem::path>& files,
                                               const std::filesystem::path& project_path);

}  // namespace vorn
