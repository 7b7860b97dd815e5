#pragma once

// The stages of the scan, each over a whole list of files or documents. The
// scan itself reads every file once for all of its stages (manifest/scan);
// these are for the stage-by-stage reference it is held to and for the
// tests of the per-file readers they are built on.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/yaml.hpp"
#include "manifest/config.hpp"
#include "manifest/test_extract.hpp"
#include "records/records.hpp"

namespace vorn {

// A schema YAML file read into an owned tree: (file path, document).
using YamlDocument = std::pair<std::filesystem::path, YamlValue>;

// One singular test per test file that could be read, in the order of
// `files`; runs on the worker pool.
std::vector<TestInfo> parse_singular_tests(const std::vector<std::filesystem::path>& files,
                                           const ProjectConfig& config);

// The generic tests of every document, documents in list order; runs on the
// worker pool.
std::vector<TestInfo> collect_schema_tests(const std::vector<YamlDocument>& documents,
                                           const ProjectConfig& config);

// The generic tests of one owned document, read by the same code as a
// document in an arena.
std::vector<TestInfo> tests_from_schema_yaml(const ProjectConfig& config,
                                             const YamlDocument& document);

using NamedMacro = std::pair<std::string, MacroInfo>;

// Over a list of files on the worker pool; unreadable files are left out; the
// result keeps the list's order.
std::vector<NamedMacro> parse_macro_files(const std::vector<std::filesystem::path>& files,
                                          const std::filesystem::path& project_path);
std::vector<NamedMacro> parse_test_file_macros(const std::vector<std::filesystem::path>& files,
                                               const std::filesystem::path& project_path);

}  // namespace vorn
