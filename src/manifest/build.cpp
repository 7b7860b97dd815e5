/*
 * Builds the manifest from a project: loads the configuration, scans the project, optionally
 * prints progress and timing, and optionally saves the file. Caller work can run on another thread
 * during the save. build_manifest calls build for its effect and hands the result to
 * release_at_exit. build_saved_manifest always saves, prints nothing, and returns the manifest.
 */
#include "manifest/build.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include "base/exit_release.hpp"
#include "base/output.hpp"
#include "manifest/config.hpp"
#include "manifest/manifest_file.hpp"
#include "manifest/scan.hpp"

namespace vorn {

namespace fs = std::filesystem;

namespace {

// Runs `save` and, beside it, `work`; both are done on return.
Status save_beside(const std::function<Status()>& save, const BesideSave& work,
                   const TarqManifest& manifest) {
  if (!work) return save();
  std::thread beside;
  try {
    // The thread captures `work` and `manifest` by reference; the join below keeps both alive
    // while it runs.
    beside = std::thread([&] { work(manifest); });
  } catch (const std::system_error&) {
    Status saved = save();
    work(manifest);
    return saved;
  }
  Status saved = save();
  // Joined even when the save failed, so the work has finished reading the manifest before the
  // caller can move or free it.
  beside.join();
  return saved;
}

Result<TarqManifest> build(const fs::path& project_path, bool save, bool verbose,
                           const BuiltReport& report_built, const BesideSave& beside_save = {}) {
  if (verbose) {
    out().write(paint("Building TARQ manifest...", Color::BrightCyan).bold());
    out().write("\n");
  }
  const auto start = std::chrono::steady_clock::now();
  auto config = load_project_config(project_path);
  if (!config) return std::unexpected(std::move(config.error()));
  Result<TarqManifest> manifest = scan_project(*config, verbose);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (verbose) {
    // The clamp keeps a negative elapsed time from being printed.
    out().print("\nBuilt manifest in {:.2f}s\n", std::max(0.0, elapsed.count()));
    if (report_built) report_built(*manifest);
  }
  // The save runs after the report, so the report prints before the save's own message.
  if (save) {
    const auto save_file = [&] { return save_manifest(config->project_path, *manifest, verbose); };
    if (auto saved = save_beside(save_file, beside_save, *manifest); !saved) {
      return std::unexpected(std::move(saved.error()));
    }
  }
  return manifest;
}

}  // namespace

Status build_manifest(const fs::path& project_path, bool save, bool verbose,
                      const BuiltReport& report_built) {
  Result<TarqManifest> built = build(project_path, save, verbose, report_built);
  if (!built) return std::unexpected(std::move(built.error()));
  release_at_exit(std::move(*built));
  return {};
}

Result<TarqManifest> build_saved_manifest(const fs::path& project_path,
                                          const BesideSave& beside_save) {
  return build(project_path, /*save=*/true, /*verbose=*/false, {}, beside_save);
}

}  // namespace vorn
