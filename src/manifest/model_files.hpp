#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "manifest/config.hpp"
#include "records/records.hpp"

namespace vorn {

using NamedModel = std::pair<std::string, ModelInfo>;

// One (name, model) per model file that could be read as UTF-8, in the order
// of `files`; runs on the worker pool.
std::vector<NamedModel> parse_model_files(const std::vector<std::filesystem::path>& files,
                                          const ProjectConfig& config);

// The model of one file whose text is already read.
ModelInfo model_from_text(const ProjectConfig& config, const std::filesystem::path& file,
                          std::string text);

// The configuration of the model at `relative_path` (relative to the project
// folder, "/"-separated): the "+" settings of the project file along the
// model's folders, then `inline_config` over them.
JsonMap resolve_model_config(const ProjectConfig& config, std::string_view relative_path,
                             const JsonMap& inline_config);

}  // namespace vorn
