#pragma once

// The project's files: the walk of the project folder with its skip rules,
// sorted into models, YAML files, macros and tests.

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace vorn {

// The project files found by the walk, each list in walk order; every path is
// the project path joined with the file's path below it, as text (see
// WalkItem).
struct ProjectFiles {
  std::vector<std::string> model_files;
  std::vector<std::string> yaml_files;
  std::vector<std::string> macro_files;
  std::vector<std::string> test_files;
};

// Walks the project folder, leaving out the skipped folders and files, and
// sorts the files into the four lists.
Result<ProjectFiles> collect_project_files(const std::filesystem::path& project_path);

}  // namespace vorn
