/*
 * Checks that print_manifest_stats colours only the value after each label, with each count in its
 * own colour and the labels left plain.
 */
#include "commands/info.hpp"

#include <gtest/gtest.h>

#include <string>

#include "capture.hpp"

namespace vorn {
namespace {

using PrintManifestStats = testing::ReportTest;

TEST_F(PrintManifestStats, ColoursOnlyTheValues) {
  TarqManifest m;
  m.project_name = "shop";
  // The processing time is a 128-bit value: ten times the largest 64-bit unsigned number,
  // 184467440737095516150. It must print in full and not wrap at 64 bits.
  m.stats = ManifestStats{1, 2, 3, 4, static_cast<unsigned __int128>(18446744073709551615ull) * 10};
  set_color_enabled(true);
  print_manifest_stats(m);
  const std::string printed = stdout_text();
  // The expected form of a styled value is the style's prefix, then the text, then the reset
  // sequence.
  const auto styled = [](Style s, const std::string& t) {
    return style_prefix(s) + t + std::string(kStyleReset);
  };
  EXPECT_EQ(printed, "\n" + styled({Color::BrightBlue, true}, "Manifest Statistics") + "\n" +
                         "  Project: " + styled({Color::BrightWhite}, "shop") + "\n" +
                         "  Models: " + styled({Color::Green}, "1") + "\n" +
                         "  Sources: " + styled({Color::Cyan}, "2") + "\n" +
                         "  Macros: " + styled({Color::Yellow}, "3") + "\n" + "  Tests: " +
                         styled({Color::Magenta}, "4") + "\n" + "  Processing time: " +
                         styled({Color::Default, false, true}, "184467440737095516150") + "ms\n");
}

}  // namespace
}  // namespace vorn
