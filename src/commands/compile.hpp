#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.hpp"

namespace vorn {

// `compile`: has `tarq compile --select <model>` run in the project folder
// and passes its output through, standard output first.
Status compile_model(const std::filesystem::path& project, std::string_view model);

}  // namespace vorn
