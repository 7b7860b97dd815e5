#pragma once

// The build of the manifest that every command goes through: the
// configuration, the scan, the optional statistics and the save.

#include <filesystem>

#include "base/error.hpp"
#include "records/records.hpp"

namespace vorn {

// Loads the configuration, scans the project, optionally prints progress and
// statistics (`verbose`) and saves target/vorn_manifest.json (`save`).
Status build_manifest(const std::filesystem::path& project_path, bool save, bool verbose);

// The quiet build of every query command: builds and saves the manifest as
// build_manifest does, and hands it on. What the file would read back as is
// this manifest (load_manifest(save_manifest(m)) == m), so the commands need
// not read it.
Result<TarqManifest> build_saved_manifest(const std::filesystem::path& project_path);

// The "Manifest Statistics" block.
void print_manifest_stats(const TarqManifest& manifest);

}  // namespace vorn
