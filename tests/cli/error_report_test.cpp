#include "cli/error_report.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace vorn::cli {
namespace {

struct ReportCase {
  const char* name;
  Error error;
  std::string expected;
};

void PrintTo(const ReportCase& c, std::ostream* os) {
  *os << c.name;
}

class ErrorReport : public testing::TestWithParam<ReportCase> {};

TEST_P(ErrorReport, Formats) {
  EXPECT_EQ(format_error_report(GetParam().error), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorReport,
    testing::Values(
        ReportCase{"NoCauses", Error("Model 'orders' not found in manifest"),
                   "Error: Model 'orders' not found in manifest\n"},
        ReportCase{"OneCause",
                   Error("Failed to read tarq_project.yml", {"Permission denied (os error 13)"}),
                   "Error: Failed to read tarq_project.yml\n"
                   "\n"
                   "Caused by:\n"
                   "    Permission denied (os error 13)\n"},
        ReportCase{"ThreeCauses", Error("outer", {"middle", "inner", "root"}),
                   "Error: outer\n"
                   "\n"
                   "Caused by:\n"
                   "    0: middle\n"
                   "    1: inner\n"
                   "    2: root\n"},
        // Numbers are right-aligned in five characters, so ten causes and
        // more still line up at the colon.
        ReportCase{
            "ElevenCauses",
            Error("top", {"c0", "c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8", "c9", "c10"}),
            "Error: top\n\nCaused by:\n"
            "    0: c0\n    1: c1\n    2: c2\n    3: c3\n    4: c4\n    5: c5\n"
            "    6: c6\n    7: c7\n    8: c8\n    9: c9\n   10: c10\n"},
        ReportCase{"MultiLineSingleCause",
                   Error("Failed to parse tarq_project.yml", {"line one\nline two"}),
                   "Error: Failed to parse tarq_project.yml\n"
                   "\n"
                   "Caused by:\n"
                   "    line one\n"
                   "    line two\n"},
        // A regex fault with its marker line keeps its columns under the
        // seven-character number field; an empty line gets no trailing blanks.
        ReportCase{"MultiLineNumberedCauses", Error("outer", {"a(\n ^\n\nunclosed group", "root"}),
                   "Error: outer\n"
                   "\n"
                   "Caused by:\n"
                   "    0: a(\n"
                   "        ^\n"
                   "\n"
                   "       unclosed group\n"
                   "    1: root\n"},
        // The message itself is printed as it is.
        ReportCase{"MultiLineMessage",
                   Error("regex parse error:\n    a(\n     ^\nerror: unclosed group"),
                   "Error: regex parse error:\n    a(\n     ^\nerror: unclosed group\n"},
        ReportCase{"EmptyMessage", Error(""), "Error: \n"},
        // The last guard for a text nobody escaped: every control but the
        // line feeds and tabs of a text with lines.
        ReportCase{
            "ControlCharacters",
            Error("bad \x1b[2J\x07name\r", {"one\x1b]0;t\x07\nline\ttwo\x7f\xc2\x9b", "root"}),
            "Error: bad \\u{1b}[2J\\u{7}name\\r\n"
            "\n"
            "Caused by:\n"
            "    0: one\\u{1b}]0;t\\u{7}\n"
            "       line\ttwo\\u{7f}\\u{9b}\n"
            "    1: root\n"}),
    [](const testing::TestParamInfo<ReportCase>& info) { return std::string(info.param.name); });

TEST(ErrorReport, ContextChainReadsOutermostFirst) {
  Error e = Error("root cause").context("while reading").context("Failed to build manifest");
  EXPECT_EQ(
      format_error_report(e),
      "Error: Failed to build manifest\n\nCaused by:\n    0: while reading\n    1: root cause\n");
}

}  // namespace
}  // namespace vorn::cli
