#pragma once

// The build of the manifest that every command goes through: the
// configuration, the scan, the optional progress report and the save.

#include <filesystem>
#include <functional>

#include "base/error.hpp"
#include "records/records.hpp"

namespace vorn {

// What a verbose build prints about the manifest once it is built and before
// it is saved; the `build` command gives its statistics block.
using BuiltReport = std::function<void(const TarqManifest&)>;

// Loads the configuration, scans the project, optionally prints progress
// (`verbose`, with `report_built` between the build and the save) and saves
// target/vorn_manifest.json (`save`).
Status build_manifest(const std::filesystem::path& project_path, bool save, bool verbose,
                      const BuiltReport& report_built = {});

// Work on the built manifest that runs on a thread of its own while the file
// is written: a report's figures, so that the save's time is not added to
// theirs. It reads the manifest only and prints nothing.
using BesideSave = std::function<void(const TarqManifest&)>;

// The quiet build of every query command: builds and saves the manifest as
// build_manifest does, and hands it on. What the file would read back as is
// this manifest (load_manifest(save_manifest(m)) == m), so the commands need
// not read it. `beside_save`, when given, runs once the manifest is built and
// has run to its end when this returns, whether the save succeeded or not
// (on the calling thread, after the save, when no thread can be started).
Result<TarqManifest> build_saved_manifest(const std::filesystem::path& project_path,
                                          const BesideSave& beside_save = {});

}  // namespace vorn
