#pragma once

#include <filesystem>

#include "base/error.hpp"
#include "commands/options.hpp"

namespace vorn {

// The `lineage` command: checks the depth options, rebuilds and loads the
// manifest, traces the model (falling back to a table name or alias when it
// is not a model), narrows the result by `--path` and prints the detailed
// report, the simple list or the JSON document.
Status show_lineage(const std::filesystem::path& project, const LineageCmd& options);

}  // namespace vorn
