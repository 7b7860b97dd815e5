#include "manifest/project_files.hpp"

#include <array>
#include <string_view>

#include "base/utf8.hpp"
#include "base/walk.hpp"

namespace vorn {

namespace fs = std::filesystem;

namespace {

bool is_skipped_name(std::string_view name) {
  static constexpr std::array<std::string_view, 7> kSkipped = {
      ".git", ".tarq", "logs", "target", "tarq_modules", "__pycache__", "tarq_packages"};
  if (name.empty() || !is_valid_utf8(name)) return false;
  if (name.front() == '.') return true;
  for (std::string_view s : kSkipped) {
    if (name == s) return true;
  }
  return false;
}

// The text after the last "." unless that dot starts the name; empty when
// there is none.
std::string_view extension_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

}  // namespace

Result<ProjectFiles> collect_project_files(const fs::path& project_path) {
  enum Tag { kModel, kYaml, kMacro, kTest };
  auto walked = walk_tree_parallel(project_path, [](const WalkEntry& entry, int& tag) {
    if (is_skipped_name(entry.name)) return WalkAction::Skip;
    if (entry.kind != EntryKind::File) return WalkAction::Enter;
    const std::string_view ext = extension_of(entry.name);
    if (ext.empty() || !is_valid_utf8(ext)) return WalkAction::Enter;
    if (ext == "yml" || ext == "yaml") {
      tag = kYaml;
    } else if (ext == "sql") {
      // The words are looked for in the path below the project folder only:
      // a project kept under a folder named "tests" would otherwise have
      // every model taken for a test.
      const std::string_view relative = is_valid_utf8(entry.relative) ? entry.relative : "";
      if (relative.find("macros") != std::string_view::npos) {
        tag = kMacro;
      } else if (relative.find("tests") != std::string_view::npos) {
        tag = kTest;
      } else {
        tag = kModel;
      }
    }
    return WalkAction::Enter;
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  ProjectFiles files;
  std::vector<std::string>* lists[] = {&files.model_files, &files.yaml_files, &files.macro_files,
                                       &files.test_files};
  std::size_t counts[4] = {};
  for (const WalkItem& item : *walked) ++counts[item.tag];
  for (int tag = 0; tag < 4; ++tag) lists[tag]->reserve(counts[tag]);
  for (WalkItem& item : *walked) lists[item.tag]->push_back(std::move(item.path));
  return files;
}

}  // namespace vorn
