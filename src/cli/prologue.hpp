#pragma once

// What every query command runs before its report: rebuild and save the
// manifest quietly, then load the configuration. The manifest built is the
// one the report reads: the saved file would decode to the same records.
// Split in two so a command can start a timer between the rebuild and the
// configuration.

#include <filesystem>

#include "base/error.hpp"
#include "manifest/config.hpp"
#include "records/records.hpp"

namespace vorn::cli {

struct QueryInputs {
  ProjectConfig config;
  TarqManifest manifest;
};

// Scans the project again and rewrites target/vorn_manifest.json, silently.
Result<TarqManifest> rebuild_manifest(const std::filesystem::path& project);

// Loads the project configuration to go with the rebuilt manifest.
Result<QueryInputs> load_query_inputs(const std::filesystem::path& project, TarqManifest manifest);

// Both steps, in order.
Result<QueryInputs> run_query_prologue(const std::filesystem::path& project);

}  // namespace vorn::cli
