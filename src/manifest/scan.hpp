#pragma once

#include <filesystem>

#include "base/error.hpp"
#include "manifest/config.hpp"
#include "manifest/records.hpp"

namespace vorn {

// Loads the configuration, scans the project, optionally prints progress and
// statistics (`verbose`) and saves target/vorn_manifest.json (`save`).
Status build_manifest(const std::filesystem::path& project_path, bool save, bool verbose);

Result<TarqManifest> scan_project(const ProjectConfig& config, bool verbose);

// The "Manifest Statistics" block.
void print_manifest_stats(const TarqManifest& manifest);

}  // namespace vorn
