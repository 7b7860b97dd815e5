// Control characters from a project reach no report as they are: a
// project built in a temporary folder (such file names do not belong in
// git) names its models, tests, source database and project with escape
// sequences, a bell, carriage returns, line feeds, DEL and a C1 control, and
// gives its descriptions, SQL and macro parameters several lines with
// controls in them. Every text report of the built binary is run over it.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "base/process.hpp"
#include "project_files.hpp"

namespace vorn {
namespace {

namespace fs = std::filesystem;

// A single-line text (a name, a path) from the project: every control in
// it, the line feed and tab included, as YAML writes them and as the
// reports must show them.
constexpr std::string_view kLine = "\x1b]0;title\x07\x1b[2J\r\n\x7f\xc2\x9b\tX";
constexpr std::string_view kLineYaml = R"(\e]0;title\a\e[2J\r\n\x7f\u009b\tX)";
constexpr std::string_view kLineShown = R"(\u{1b}]0;title\u{7}\u{1b}[2J\r\n\u{7f}\u{9b}\tX)";

// A text of several lines: its line feed stays, a lone carriage return
// does not.
constexpr std::string_view kLines = "first\n\x1b[2J\x07second\rthird\x7f\xc2\x9b";
constexpr std::string_view kLinesYaml = R"(first\n\e[2J\asecond\rthird\x7f\u009b)";
constexpr std::string_view kLinesShown = "first\n\\u{1b}[2J\\u{7}second\\rthird\\u{7f}\\u{9b}";
// The part after the line break, for reports that indent each line.
constexpr std::string_view kSecondLineShown = R"(\u{1b}[2J\u{7}second\rthird\u{7f}\u{9b})";

using vorn::testing::joined;
using vorn::testing::write_file;

class HostileProject : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string pattern = (fs::temp_directory_path() / "vorn-escape-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = new fs::path(pattern);
    const fs::path& p = *root_;
    const std::string project = joined({"esc_", kLine});
    const std::string staging = joined({"stg_", kLine});
    const std::string mart = joined({"fct_", kLine});

    write_file(p / "tarq_project.yml", joined({"name: \"esc_", kLineYaml, "\"\n"}));
    write_file(p / "models" / "staging" / (staging + ".sql"),
               joined({"{{ config(materialized='table') }}\n-- ", kLines,
                       "\nselect id, {{ cents('amount') }} as amount\nfrom {{ source('raw', "
                       "'orders') }}\n"}));
    write_file(p / "models" / "marts" / (mart + ".sql"),
               joined({"select id, amount from {{ ref('", staging, "') }}\n"}));
    write_file(p / "models" / "staging" / "schema.yml",
               joined({"version: 2\n"
                       "sources:\n"
                       "  - name: raw\n"
                       "    database: \"RAW_",
                       kLineYaml,
                       "\"\n"
                       "    schema: shop\n"
                       "    description: \"",
                       kLinesYaml,
                       "\"\n"
                       "    tables:\n"
                       "      - name: orders\n"
                       "        description: \"",
                       kLinesYaml,
                       "\"\n"
                       "        columns:\n"
                       "          - name: \"id_",
                       kLineYaml,
                       "\"\n"
                       "            description: \"",
                       kLinesYaml,
                       "\"\n"
                       "            tests: [not_null]\n"
                       "models:\n"
                       "  - name: \"stg_",
                       kLineYaml,
                       "\"\n"
                       "    description: \"",
                       kLinesYaml,
                       "\"\n"
                       "    columns:\n"
                       "      - name: id\n"
                       "        description: \"",
                       kLinesYaml,
                       "\"\n"
                       "        tests: [not_null, unique]\n"
                       "      - name: amount\n"}));
    write_file(p / "macros" / "cents.sql",
               joined({"{% macro cents(column_name, note='", kLines,
                       "') %}({{ column_name }} / 100){% endmacro %}\n"}));
    write_file(p / "tests" / joined({"assert_", kLine, ".sql"}),
               joined({"select * from {{ ref('", staging, "') }} where amount < 0\n"}));
    // What the outside tool would have compiled, for the column commands.
    const fs::path compiled = p / "target" / "compiled" / project / "models";
    write_file(compiled / "staging" / (staging + ".sql"),
               "select id, amount, 'x\x1b[2J\x07' || amount as label from raw.orders\n");
    write_file(compiled / "marts" / (mart + ".sql"), "select s.id, s.amount from stg s\n");
  }

  static void TearDownTestSuite() {
    std::error_code ignored;
    fs::remove_all(*root_, ignored);
    delete root_;
  }

  static ProcessOutput run_vorn(const std::vector<std::string>& args) {
    ProcessSpec spec{.program = VORN_BINARY, .args = {"vorn", "-p", root_->string()}};
    spec.args.insert(spec.args.end(), args.begin(), args.end());
    Result<ProcessOutput> done = run_process(spec);
    EXPECT_TRUE(done) << done.error().message();
    return done ? *done : ProcessOutput{};
  }

  static fs::path* root_;
};

fs::path* HostileProject::root_ = nullptr;

// The first control character of `text` that no report may show: any C0
// control but the tab, the line feed and a carriage return before a line
// feed (which a text of several lines keeps, as the SQL that quotes a name
// does), DEL, or a C1 control. The program's own colour sequences are taken
// out first. That names show their tabs and line breaks escaped is for the
// texts each report must show.
std::optional<std::size_t> first_raw_control(const std::string& text) {
  static const std::regex colour("\x1b\\[[0-9;]*m");
  const std::string bare = std::regex_replace(text, colour, "");
  for (std::size_t i = 0; i < bare.size(); ++i) {
    const auto c = static_cast<unsigned char>(bare[i]);
    const bool line_break = c == '\n' || (c == '\r' && i + 1 < bare.size() && bare[i + 1] == '\n');
    if ((c < 0x20 && c != '\t' && !line_break) || c == 0x7F) return i;
    if (c == 0xC2 && i + 1 < bare.size() && static_cast<unsigned char>(bare[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(bare[i + 1]) <= 0x9F) {
      return i;
    }
  }
  return std::nullopt;
}

TEST_F(HostileProject, NoReportShowsAControlCharacterFromTheProject) {
  const std::string staging = joined({"stg_", kLine});
  const std::string staging_shown = joined({"stg_", kLineShown});
  const std::string mart_shown = joined({"fct_", kLineShown});
  const std::string project_shown = joined({"esc_", kLineShown});
  const std::string database_shown = joined({"RAW_", kLineShown});
  const std::string params_shown = joined({"column_name, note='", kLinesShown, "'"});
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> shown;  // each must appear in the report
  };
  // `build` first: the column commands read the manifest it saves.
  const std::vector<Case> cases = {
      {{"build"}, {project_shown}},
      {{"info"}, {project_shown}},
      {{"list", "--stats"},
       {project_shown, staging_shown, joined({"models/staging/", staging_shown, ".sql"})}},
      {{"lineage", staging, "-c", "--columns"},
       {staging_shown, mart_shown, database_shown, std::string(kLinesShown)}},
      {{"lineage", joined({"fct_", kLine}), "-c", "--columns"},
       {staging_shown, std::string(kSecondLineShown), params_shown}},
      {{"lineage", staging, "--format", "simple"}, {staging_shown, mart_shown}},
      {{"impact", staging, "--tests", "--criticality"}, {staging_shown, mart_shown}},
      {{"sources", "list", "--tables", "--columns"}, {database_shown, std::string(kLinesShown)}},
      {{"sources", "usage", "raw"}, {staging_shown}},
      {{"sources", "locate", "raw"}, {database_shown, std::string(kLinesShown)}},
      {{"schema", "check"}, {mart_shown}},
      {{"schema", "check", "--model", staging}, {staging_shown}},
      {{"schema", "locate", staging}, {staging_shown, std::string(kLinesShown)}},
      {{"macros", "list"}, {project_shown, params_shown}},
      {{"macros", "usage", "cents"}, {staging_shown}},
      {{"macros", "locate", "cents"}, {params_shown}},
      {{"tests", "list"}, {staging_shown, joined({"assert_", kLineShown})}},
      {{"tests", "coverage", "--detailed"}, {staging_shown, joined({"assert_", kLineShown})}},
      {{"tests", "missing"}, {mart_shown}},
      {{"tests", "dependencies", "assert_"}, {joined({"assert_", kLineShown}), staging_shown}},
      {{"columns", "trace", "label"}, {staging_shown, R"(\u{1b}[2J\u{7})"}},
      {{"columns", "impact", "id", "--model", staging}, {mart_shown}},
      {{"run", "--dry-run"}, {staging_shown, mart_shown}},
  };
  // Plain, then with colour: the data is escaped before it is styled.
  for (const bool colour : {false, true}) {
    if (colour) {
      ::setenv("CLICOLOR_FORCE", "1", 1);
    } else {
      ::unsetenv("CLICOLOR_FORCE");
    }
    for (const Case& c : cases) {
      std::string command;
      for (const std::string& arg : c.args) command += " " + arg;
      SCOPED_TRACE((colour ? "colour:" : "plain:") + command);
      const ProcessOutput done = run_vorn(c.args);
      ASSERT_EQ(done.exit_code, 0) << done.stderr_bytes;
      if (const std::optional<std::size_t> at = first_raw_control(done.stdout_bytes)) {
        ADD_FAILURE() << "raw control character near: "
                      << done.stdout_bytes.substr(*at > 40 ? *at - 40 : 0, 80);
      }
      if (colour) continue;  // the pieces are split by colour sequences
      for (const std::string& shown : c.shown) {
        EXPECT_NE(done.stdout_bytes.find(shown), std::string::npos)
            << "missing: " << shown << "\nin:\n"
            << done.stdout_bytes;
      }
    }
  }
  ::unsetenv("CLICOLOR_FORCE");
}

}  // namespace
}  // namespace vorn
