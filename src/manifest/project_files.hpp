#pragma once

// The project's files: the walk of the project folder with its skip rules,
// sorted into models, YAML files, macros and tests.

#include <filesystem>
#include <vector>

#include "base/error.hpp"

namespace vorn {

// The project files found by the walk, each list in walk order; every path is
// the project path joined with the file's path below it.
struct ProjectFiles {
  std::vector<std::filesystem::path> model_files;
  std::vector<std::filesystem::path> yaml_files;
  std::vector<std::filesystem::path> macro_files;
  std::vector<std::filesystem::path> test_files;
};

// Walks the project folder, leaving out the skipped folders and files, and
// sorts the files into the four lists.
Result<ProjectFiles> collect_project_files(const std::filesystem::path& project_path);

}  // namespace vorn
