#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.hpp"
#include "base/yaml.hpp"
#include "manifest/config.hpp"
#include "records/records.hpp"

namespace vorn {

// The singular test of one file whose text is already read and checked.
TestInfo singular_test_from_text(const ProjectConfig& config, const std::filesystem::path& file,
                                 Utf8View text);

// The generic tests of one document read into an arena: model tests (each
// model's own, then its columns'), then source tests (table by table, the
// table's own first).
std::vector<TestInfo> tests_from_schema_yaml(const ProjectConfig& config,
                                             const std::filesystem::path& file,
                                             const YamlNode& root);

std::optional<TestInfo> model_test_from_yaml(const YamlValue& entry, const std::string& model,
                                             const std::optional<std::string>& column,
                                             const std::string& path, const std::string& project);

std::optional<TestInfo> source_test_from_yaml(const YamlValue& entry, const std::string& source,
                                              const std::string& table,
                                              const std::optional<std::string>& column,
                                              const std::string& path, const std::string& project);

}  // namespace vorn
