#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "manifest/records.hpp"

namespace vorn {

// Writes target/vorn_manifest.json under `project_path`, atomically (a
// temporary file renamed over the old one). With `verbose` it prints
// "Manifest saved to target/vorn_manifest.json".
Status save_manifest(const std::filesystem::path& project_path, const TarqManifest& manifest,
                     bool verbose);

// Reads target/vorn_manifest.json under `project_path`.
Result<TarqManifest> load_manifest(const std::filesystem::path& project_path);

// The file's text, and its decoding (with the file's error messages).
std::string manifest_to_json(const TarqManifest& manifest);
Result<TarqManifest> manifest_from_json(std::string_view text);

}  // namespace vorn
