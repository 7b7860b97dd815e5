#pragma once

// What every query command runs before its report: rebuild and save the
// manifest quietly, then load the configuration and read the saved file back.
// Split in two so a command can start a timer between the rebuild and the
// load.

#include <filesystem>

#include "base/error.hpp"
#include "manifest/config.hpp"
#include "manifest/records.hpp"

namespace vorn::cli {

struct QueryInputs {
  ProjectConfig config;
  TarqManifest manifest;
};

// Scans the project again and rewrites target/vorn_manifest.json, silently.
Status rebuild_manifest(const std::filesystem::path& project);

// Loads the project configuration, then the manifest saved under its
// project path.
Result<QueryInputs> load_query_inputs(const std::filesystem::path& project);

// Both steps, in order.
Result<QueryInputs> run_query_prologue(const std::filesystem::path& project);

}  // namespace vorn::cli
