#pragma once

#include <filesystem>
#include <string>

#include "base/error.hpp"
#include "base/yaml.hpp"

namespace vorn {

struct ProjectConfig {
  std::filesystem::path project_path;  // as the caller passed it
  std::string name;
  std::string schema;    // profile target's schema, else "public"
  std::string database;  // profile target's database, else "WORKS_CYCLES"
  YamlValue project_yaml;
};

Result<ProjectConfig> load_project_config(const std::filesystem::path& project_path);

}  // namespace vorn
