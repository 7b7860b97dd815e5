// An error quotes what it was given (a name typed, or passed on by an agent
// from another report, and so from a project file; a project folder) or a
// project file's own text: none of it reaches standard error with its
// control characters. Each row runs the built binary on a small project in a
// temporary folder (such names do not belong in git) and compares the whole
// report, plain and with colour forced.

#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/process.hpp"
#include "project_files.hpp"

// A namespace of its own: the folder's tests are compiled as one unit.
namespace vorn::error_texts {
namespace {

namespace fs = std::filesystem;

// Every kind of control, the line feed and tab included: a name is one line.
constexpr std::string_view kName = "x\x1b]0;t\x07\x1b[2J\r\n\x7f\xc2\x9b\tY";
constexpr std::string_view kNameYaml = R"(x\e]0;t\a\e[2J\r\n\x7f\u009b\tY)";
constexpr std::string_view kNameShown = R"(x\u{1b}]0;t\u{7}\u{1b}[2J\r\n\u{7f}\u{9b}\tY)";

using vorn::testing::joined;
using vorn::testing::write_file;

enum class Project { Shop, BadTag, Missing };

struct Row {
  const char* what;
  Project project;
  std::vector<std::string> args;
  std::string report;  // the whole of standard error
};

class ErrorEscape : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string pattern = (fs::temp_directory_path() / "vorn-error-escape-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = new fs::path(pattern);
    const fs::path shop = *root_ / "shop";
    write_file(shop / "tarq_project.yml", "name: shop\n");
    write_file(shop / "models" / "orders.sql", "select id from {{ source('raw', 'orders') }}\n");
    write_file(shop / "models" / "schema.yml",
               "version: 2\nsources:\n  - name: raw\n    tables:\n      - name: orders\n");
    write_file(*root_ / "bad_tag" / "tarq_project.yml",
               joined({"name: !!int \"", kNameYaml, "\"\n"}));
  }

  static void TearDownTestSuite() {
    std::error_code ignored;
    fs::remove_all(*root_, ignored);
    delete root_;
  }

  static std::string folder(Project project) {
    switch (project) {
      case Project::Shop:
        return (*root_ / "shop").string();
      case Project::BadTag:
        return (*root_ / "bad_tag").string();
      case Project::Missing:
        break;
    }
    return (*root_ / joined({"missing_", kName})).string();
  }

  static fs::path* root_;
};

fs::path* ErrorEscape::root_ = nullptr;

std::string not_found(std::string_view what) {
  return joined({"Error: ", what, " '", kNameShown, "' not found in manifest\n"});
}

TEST_F(ErrorEscape, ErrorTextsShowControlCharactersEscaped) {
  const std::string name(kName);
  const std::vector<Row> rows = {
      {"yaml tag fault",
       Project::BadTag,
       {"info"},
       joined({"Error: Failed to parse tarq_project.yml\n\nCaused by:\n    cannot read '",
               kNameShown, "' as !!int at line 1 column 7\n"})},
      {"project folder",
       Project::Missing,
       {"info"},
       joined({"Error: tarq_project.yml not found in '", (*root_).string(), "/missing_", kNameShown,
               "'. Please run this command from your TARQ project root directory.\n"})},
      {"impact", Project::Shop, {"impact", name}, not_found("Model")},
      {"schema locate", Project::Shop, {"schema", "locate", name}, not_found("Model")},
      {"schema check", Project::Shop, {"schema", "check", "--model", name}, not_found("Model")},
      {"tests missing", Project::Shop, {"tests", "missing", "-m", name}, not_found("Model")},
      {"run", Project::Shop, {"run", name, "--dry-run"}, not_found("Model")},
      {"lineage",
       Project::Shop,
       {"lineage", name},
       joined({"Error: No model found for table: ", kNameShown,
               ". Try using the model name instead.\n"})},
      {"sources usage", Project::Shop, {"sources", "usage", name}, not_found("Source")},
      {"sources usage table",
       Project::Shop,
       {"sources", "usage", "raw." + name},
       joined({"Error: Table '", kNameShown, "' not found in source 'raw'\n"})},
      {"sources locate", Project::Shop, {"sources", "locate", name}, not_found("Source")},
      {"macros usage", Project::Shop, {"macros", "usage", name}, not_found("Macro")},
      {"macros locate", Project::Shop, {"macros", "locate", name}, not_found("Macro")},
      {"tests dependencies",
       Project::Shop,
       {"tests", "dependencies", name},
       joined({"Error: Test '", kNameShown, "' not found\n"})},
  };
  // The report has no colour of its own; forced colour must not bring the
  // raw text back.
  for (const bool colour : {false, true}) {
    if (colour) {
      ::setenv("CLICOLOR_FORCE", "1", 1);
    } else {
      ::unsetenv("CLICOLOR_FORCE");
    }
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(colour ? "colour: " : "plain: ") + row.what);
      ProcessSpec spec{.program = VORN_BINARY, .args = {"vorn", "-p", folder(row.project)}};
      spec.args.insert(spec.args.end(), row.args.begin(), row.args.end());
      Result<ProcessOutput> done = run_process(spec);
      ASSERT_TRUE(done) << done.error().message();
      EXPECT_EQ(done->exit_code, 1);
      EXPECT_EQ(done->stderr_bytes, row.report);
    }
  }
  ::unsetenv("CLICOLOR_FORCE");
}

}  // namespace
}  // namespace vorn::error_texts
