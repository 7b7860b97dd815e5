/*
 * Prints the project name and the manifest's model, source, macro and test counts, with its
 * processing time, each on its own coloured line; show_info only wraps this print.
 */
#include "commands/info.hpp"

#include <string>

#include "base/integer_text.hpp"
#include "base/output.hpp"
#include "base/style.hpp"

namespace vorn {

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
  // The processing time goes through u128_text rather than std::to_string, which the other counts
  // use.
  o.write({paint("  Processing time: "), dim(u128_text(manifest.stats.processing_time_ms)),
           paint("ms\n")});
}

// Always succeeds: printing reports no errors here.
Status show_info(const TarqManifest& manifest) {
  print_manifest_stats(manifest);
  return {};
}

}  // namespace vorn
