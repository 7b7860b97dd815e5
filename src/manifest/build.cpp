#include "manifest/build.hpp"

#include <algorithm>
#include <chrono>
#include <string>

#include "base/integer_text.hpp"
#include "base/output.hpp"
#include "manifest/config.hpp"
#include "manifest/manifest_file.hpp"
#include "manifest/scan.hpp"

namespace vorn {

namespace fs = std::filesystem;

void print_manifest_stats(const TarqManifest& manifest) {
  OutputStream& o = out();
  o.write("\n");
  o.write(paint("Manifest Statistics", Color::BrightBlue).bold());
  o.write("\n");
  o.write({paint("  Project: "), paint(manifest.project_name, Color::BrightWhite), paint("\n")});
  o.write({paint("  Models: "), paint(std::to_string(manifest.stats.total_models), Color::Green),
           paint("\n")});
  o.write({paint("  Sources: "), paint(std::to_string(manifest.stats.total_sources), Color::Cyan),
           paint("\n")});
  o.write({paint("  Macros: "), paint(std::to_string(manifest.stats.total_macros), Color::Yellow),
           paint("\n")});
  o.write({paint("  Tests: "), paint(std::to_string(manifest.stats.total_tests), Color::Magenta),
           paint("\n")});
  o.write({paint("  Processing time: "), dim(u128_text(manifest.stats.processing_time_ms)),
           paint("ms\n")});
}

namespace {

Result<TarqManifest> build(const fs::path& project_path, bool save, bool verbose) {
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
    out().print("\nBuilt manifest in {:.2f}s\n", std::max(0.0, elapsed.count()));
    print_manifest_stats(*manifest);
  }
  if (save) {
    if (auto saved = save_manifest(config->project_path, *manifest, verbose); !saved) {
      return std::unexpected(std::move(saved.error()));
    }
  }
  return manifest;
}

}  // namespace

Status build_manifest(const fs::path& project_path, bool save, bool verbose) {
  Result<TarqManifest> built = build(project_path, save, verbose);
  if (!built) return std::unexpected(std::move(built.error()));
  return {};
}

Result<TarqManifest> build_saved_manifest(const fs::path& project_path) {
  return build(project_path, /*save=*/true, /*verbose=*/false);
}

}  // namespace vorn
