#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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

// What the output of a connection profile says about the default database and
// schema; a value that is absent or no YAML text is nullopt, and each reader
// applies its own defaults.
struct ProfileOutput {
  std::optional<std::string> database;
  std::optional<std::string> schema;
};

// The folder under which `.tarq/profiles.yml` is looked for: `home` (the raw
// value of HOME, nullptr when unset) when it is valid UTF-8, else the working
// directory.
std::filesystem::path profiles_home(const char* home);

// The output of `profile` (its `target`, else "dev") in `profiles.yml` of the
// project folder, else in `.tarq/profiles.yml` under `home`. A missing file,
// profile, target or output moves on to the next file; a file that cannot be
// read or parsed ends the search. Never fails: nullopt when nothing was found,
// also when the process or the system failed to look at or read a file
// (is_system_failure), for which load_project_config fails instead.
std::optional<ProfileOutput> find_profile_output(const std::filesystem::path& project_path,
                                                 std::string_view profile,
                                                 const std::filesystem::path& home);

}  // namespace vorn
