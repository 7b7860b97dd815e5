#pragma once

// The `tests` reports: the test list, statistics, coverage, missing tests
// and what one test depends on. Each handler rebuilds and saves the manifest
// itself (with_fresh_manifest) and then prints its report from it; the
// `report_*` functions are the reports alone, over a manifest already loaded.

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/style.hpp"
#include "commands/options.hpp"
#include "records/records.hpp"

namespace vorn {

using TestListFilters = TestsListCmd;

// One model selected by `tests coverage`. The names are views of the
// manifest's own.
struct ModelTestCoverage {
  std::string_view name;
  std::vector<std::string_view> untested_columns;  // documented, without a test; byte order
  std::vector<std::string_view> model_tests;       // attribution order
  std::map<std::string_view, std::vector<std::string_view>> column_tests;
  std::size_t total_columns = 0;   // documented columns
  std::size_t tested_columns = 0;  // keys of column_tests, documented or not
};

Status list_tests(const std::filesystem::path& project, const TestListFilters& filters);
Status show_test_stats(const std::filesystem::path& project);
Status show_test_coverage(const std::filesystem::path& project, const TestsCoverageCmd& options);
Status find_missing_tests(const std::filesystem::path& project, const TestsMissingCmd& options);
Status show_test_dependencies(const std::filesystem::path& project, std::string_view test);

Status report_test_list(const TarqManifest& manifest, const TestListFilters& filters);
Status report_test_stats(const TarqManifest& manifest);
Status report_test_coverage(const TarqManifest& manifest, const TestsCoverageCmd& options);
Status report_missing_tests(const TarqManifest& manifest, const TestsMissingCmd& options);
Status report_test_dependencies(const TarqManifest& manifest, std::string_view test);

// The records `tests coverage` builds for the selected models, by name;
// they refer to `manifest`.
using TestCoverage = std::map<std::string_view, ModelTestCoverage>;
Result<TestCoverage> collect_test_coverage(const TarqManifest& manifest,
                                           const TestsCoverageCmd& options);

// The test `tests dependencies` shows for `text`: the test of exactly that
// name, else the byte-smallest name that contains it; nullptr when none does.
const TestInfo* find_test_for(const TarqManifest& manifest, std::string_view text);

// "Test '{}' not found", the text's control characters escaped.
Error test_not_found_error(std::string_view text);

// The title of a tests report: "\n{title}\n", then the rule and a line break.
void print_tests_title(Styled title);

}  // namespace vorn
