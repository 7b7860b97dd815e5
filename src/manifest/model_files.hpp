#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/utf8.hpp"
#include "manifest/config.hpp"
#include "records/records.hpp"

namespace vorn {

// The project file's settings of each model folder, resolved once for all
// the models of a folder; shared by the workers of one scan.
class FolderConfigs {
 public:
  explicit FolderConfigs(const ProjectConfig& config) : config_(config) {}
  // resolve_model_config without an inline configuration.
  const JsonMap& of(std::string_view relative_path);

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  const ProjectConfig& config_;
  std::mutex mutex_;
  std::unordered_map<std::string, JsonMap, Hash, std::equal_to<>> folders_;
};

// The model of one file whose text is already read; text that has been
// checked as UTF-8 is not checked again.
ModelInfo model_from_text(const ProjectConfig& config, const std::filesystem::path& file,
                          std::string text);
ModelInfo model_from_text(const ProjectConfig& config, const std::filesystem::path& file,
                          std::string text, FolderConfigs& folders);
ModelInfo model_from_text(const ProjectConfig& config, const std::filesystem::path& file,
                          Utf8String text, FolderConfigs& folders);

// The configuration of the model at `relative_path` (relative to the project
// folder, "/"-separated): the "+" settings of the project file along the
// model's folders, then `inline_config` over them.
JsonMap resolve_model_config(const ProjectConfig& config, std::string_view relative_path,
                             const JsonMap& inline_config);

}  // namespace vorn
