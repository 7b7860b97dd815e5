// `tests stats`, `tests coverage` and `tests missing`: which models and
// documented columns the manifest's tests reach.

#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/output.hpp"
#include "commands/manifest_source.hpp"
#include "commands/report.hpp"
#include "commands/tests.hpp"

namespace vorn {

namespace {

// The tests' targets, gathered once: for every model some test targets, the
// columns its tests name (empty when they all test the model as a whole).
// Reports then ask per model instead of comparing every model with every
// test.
class TargetIndex {
 public:
  // Tests without a target model are skipped. A model-level test still creates its model's entry
  // through operator[], with an empty column set, and that entry alone marks the model as tested.
  explicit TargetIndex(const TarqManifest& manifest) {
    for (const auto& [name, test] : manifest.tests) {
      if (!test.target.model) continue;
      auto& columns = columns_[*test.target.model];
      if (test.target.column) columns.insert(*test.target.column);
    }
  }

  // True for any model that some test targets, at model or at column level.
  bool model_tested(std::string_view model) const { return columns_.contains(model); }

  bool column_tested(std::string_view model, std::string_view column) const {
    auto it = columns_.find(model);
    return it != columns_.end() && it->second.contains(column);
  }

 private:
  // Keys and entries are views into the manifest's strings, so the index is usable only while that
  // manifest is alive and unchanged.
  std::unordered_map<std::string_view, std::unordered_set<std::string_view>> columns_;
};

// An empty whole gives "0.0" instead of a division by zero; otherwise 3 of 8, for example, gives
// 37.5, to one decimal.
std::string percent(std::size_t part, std::size_t whole) {
  if (whole == 0) return "0.0";
  return format_decimal(static_cast<double>(part) / static_cast<double>(whole) * 100.0, 1);
}

Styled heading(std::string text) {
  return paint(std::move(text), Color::BrightCyan);
}

void print_heading(OutputStream& o, std::string text) {
  o.write({paint("\n"), heading(std::move(text)), paint("\n")});
}

void print_count(OutputStream& o, std::string_view label, std::size_t count, Color color) {
  o.write({paint(std::string(label)), paint(std::to_string(count), color), paint("\n")});
}

std::string_view type_name(TestType type) {
  // Every type other than Generic is shown as singular.
  return type == TestType::Generic ? "generic" : "singular";
}

// The model name an identifier of `depends_on` names: the text after its
// last ".".
std::string_view model_of_identifier(std::string_view id) {
  // For example, "model.shop.orders" gives "orders", and an identifier without a dot is returned
  // whole.
  std::size_t dot = id.rfind('.');
  return dot == std::string_view::npos ? id : id.substr(dot + 1);
}

}  // namespace

// --- tests stats

namespace {

struct StatsFigures {
  // model_level and column_level count tests by target; a test with neither a model nor a column
  // target is in neither count, so the two can add up to less than the total.
  std::size_t generic = 0, singular = 0, model_level = 0, column_level = 0;
  std::size_t tested_models = 0, columns = 0, tested_columns = 0;
};

StatsFigures stats_figures(const TarqManifest& manifest) {
  StatsFigures f;
  for (const auto& [name, test] : manifest.tests) {
    // The conditional picks which counter is incremented.
    ++(test.type == TestType::Generic ? f.generic : f.singular);
    // The column target is checked first, so a test with both a model and a column counts only as
    // column-level.
    if (test.target.column) {
      ++f.column_level;
    } else if (test.target.model) {
      ++f.model_level;
    }
  }

  const TargetIndex index(manifest);
  for (const auto& [name, model] : manifest.models) {
    if (index.model_tested(name)) ++f.tested_models;
    f.columns += model.columns.size();
    // Only columns in the model's schema are counted, so a test on an undocumented column raises
    // neither columns nor tested_columns.
    for (const auto& [column, info] : model.columns) {
      if (index.column_tested(name, column)) ++f.tested_columns;
    }
  }
  return f;
}

void print_test_stats(const TarqManifest& manifest, const StatsFigures& f) {
  OutputStream& o = out();
  print_tests_title(paint("TEST STATISTICS", Color::BrightBlue).bold());
  print_heading(o, "Overall:");
  o.write({paint("  Total tests: "),
           paint(std::to_string(manifest.tests.size()), Color::White).bold(), paint("\n")});
  print_heading(o, "By Type:");
  print_count(o, "  Generic tests: ", f.generic, Color::Yellow);
  print_count(o, "  Singular tests: ", f.singular, Color::Cyan);
  print_heading(o, "By Level:");
  print_count(o, "  Model-level tests: ", f.model_level, Color::Green);
  print_count(o, "  Column-level tests: ", f.column_level, Color::Green);
  print_heading(o, "Coverage:");
  o.print("  Model coverage: {}/{} ({}%)\n", f.tested_models, manifest.models.size(),
          percent(f.tested_models, manifest.models.size()));
  o.print("  Column coverage: {}/{} ({}%)\n", f.tested_columns, f.columns,
          percent(f.tested_columns, f.columns));
}

}  // namespace

Status report_test_stats(const TarqManifest& manifest) {
  print_test_stats(manifest, stats_figures(manifest));
  return {};
}

// The figures are computed in the first callback and printed by the second from the captured
// variable, so the print relies on the first callback having run.
Status show_test_stats(const std::filesystem::path& project) {
  StatsFigures figures;
  return with_fresh_manifest(
      project, [&](const TarqManifest& m) { figures = stats_figures(m); },
      [&](const TarqManifest& m) -> Status {
        print_test_stats(m, figures);
        return {};
      });
}

// --- tests coverage

namespace {

// What the coverage summary prints, worked out before anything is printed.
struct CoverageFigures {
  TestCoverage records;
  std::size_t generic_tests = 0;
  std::size_t singular_tests = 0;
};

// Returns the figures, or the first filter or selection error; nothing is printed here.
Result<CoverageFigures> coverage_figures(const TarqManifest& manifest,
                                         const TestsCoverageCmd& options) {
  // Compiled before anything is examined, so a bad pattern fails also on a
  // project without models or tests.
  Result<std::optional<UserPattern>> filter = compile_filter(options.filter);
  if (!filter) return std::unexpected(std::move(filter.error()));

  CoverageFigures figures;
  TestCoverage& records = figures.records;
  // The records by name for the tests' lookups, and each record's model.
  std::unordered_map<std::string_view, ModelTestCoverage*> by_name;
  // Each record is kept with its model so that untested columns can be found once every test has
  // been attributed.
  std::vector<std::pair<ModelTestCoverage*, const ModelInfo*>> selected_models;
  for (const auto& [name, model] : manifest.models) {
    Result<bool> selected =
        model_selected(*filter, name, model, options.layer, options.path_filter);
    if (!selected) return std::unexpected(std::move(selected.error()));
    if (!*selected) continue;
    ModelTestCoverage record;
    record.name = name;
    record.total_columns = model.columns.size();
    // Models arrive in name order, so the end hint appends each record; the by_name key is a view
    // of the inserted record's own key.
    auto at = records.emplace_hint(records.end(), name, std::move(record));
    by_name.emplace(at->first, &at->second);
    selected_models.emplace_back(&at->second, &model);
  }
  const auto record_of = [&](std::string_view model) -> ModelTestCoverage* {
    auto it = by_name.find(model);
    return it == by_name.end() ? nullptr : it->second;
  };

  // One pass over the tests, which are the bulk of the manifest's records.
  for (const auto& [test_name, test] : manifest.tests) {
    ++(test.type == TestType::Generic ? figures.generic_tests : figures.singular_tests);
    if (test.target.model) {
      // A test aimed at an unselected model is dropped here, but its type was already counted, so
      // the breakdown covers every test.
      ModelTestCoverage* record = record_of(*test.target.model);
      if (!record) continue;  // not selected, so the filter is settled
      if (test.target.column) {
        // Column names come from the tests, so a test on a column the schema does not list still
        // adds an entry.
        record->column_tests[*test.target.column].push_back(test_name);
      } else {
        record->model_tests.push_back(test_name);
      }
      continue;
    }
    // Singular tests count for the models they read; tests on sources list
    // no model.
    for (const std::string& id : test.depends_on.models) {
      // Each dependency is reduced to the text after its last dot, so "model.a.orders" and
      // "model.b.orders" both land on the orders record, and the check below keeps the test there
      // only once.
      ModelTestCoverage* record = record_of(model_of_identifier(id));
      if (!record) continue;
      std::vector<std::string_view>& tests = record->model_tests;
      // A test is attributed in one go, so a repeat can only be the last
      // name added.
      if (tests.empty() || tests.back() != test_name) tests.push_back(test_name);
    }
  }

  for (auto& [record, model] : selected_models) {
    // The count comes from the columns the tests name, which can include columns missing from the
    // schema, so it can exceed total_columns.
    record->tested_columns = record->column_tests.size();
    for (const auto& [column, info] : model->columns) {
      // Untested columns follow the order of the model's column map.
      if (!record->column_tests.contains(column)) record->untested_columns.push_back(column);
    }
  }
  return figures;
}

Status print_test_coverage(const TestsCoverageCmd& options, const CoverageFigures& figures) {
  const TestCoverage& records = figures.records;
  std::size_t with_tests = 0, columns = 0, tested_columns = 0, untested_columns = 0;
  for (const auto& [name, record] : records) {
    // A model counts as tested when it has any model-level or column-level test, including
    // singular tests attributed through depends_on.
    if (!record.model_tests.empty() || !record.column_tests.empty()) ++with_tests;
    columns += record.total_columns;
    tested_columns += record.tested_columns;
    // Counted per model rather than as columns minus tested columns: tests
    // may name columns the schema files do not document, and those would
    // make the difference meaningless (or negative).
    untested_columns += record.untested_columns.size();
  }

  OutputStream& o = out();
  print_tests_title(paint("TEST COVERAGE SUMMARY", Color::BrightBlue).bold());
  print_heading(o, "Model Coverage:");
  print_count(o, "  Total models: ", records.size(), Color::White);
  o.write({paint("  Models with tests: "), paint(std::to_string(with_tests), Color::Green),
           paint(fmt::format(" ({}%)\n", percent(with_tests, records.size()))).own()});
  // with_tests rises at most once per record, so this difference cannot underflow.
  print_count(o, "  Models without tests: ", records.size() - with_tests, Color::Red);
  print_heading(o, "Column Coverage:");
  print_count(o, "  Total columns: ", columns, Color::White);
  o.write({paint("  Columns with tests: "), paint(std::to_string(tested_columns), Color::Green),
           paint(fmt::format(" ({}%)\n", percent(tested_columns, columns))).own()});
  print_count(o, "  Columns without tests: ", untested_columns, Color::Red);
  print_heading(o, "Test Breakdown:");
  print_count(o, "  Total tests: ", figures.generic_tests + figures.singular_tests, Color::White);
  // By type, in the names' order; a type without tests is left out.
  for (const TestType type : {TestType::Generic, TestType::Singular}) {
    const std::size_t count =
        type == TestType::Generic ? figures.generic_tests : figures.singular_tests;
    if (count == 0) continue;
    o.write({paint("    "), paint(std::string(type_name(type)), Color::Yellow), paint(": "),
             paint(std::to_string(count), Color::White), paint("\n")});
  }

  // Without the detailed option, the summary ends here.
  if (!options.detailed) return {};
  o.write({paint("\n"), report_rule(), paint("\n"),
           paint("DETAILED COVERAGE BY MODEL", Color::BrightBlue).bold(), paint("\n"),
           report_rule(), paint("\n")});
  for (const auto& [name, record] : records) {
    o.write({paint("\n"), paint(std::string(name), Color::BrightWhite).bold(), paint("\n")});
    std::string share =
        record.total_columns == 0 ? "100.0" : percent(record.tested_columns, record.total_columns);
    o.write({paint("  Column coverage: "),
             paint(std::to_string(record.tested_columns), Color::Green),
             paint(fmt::format("/{} ({}%)\n", record.total_columns, share)).own()});
    if (!record.model_tests.empty()) {
      o.print("  Model-level tests: {}\n", record.model_tests.size());
      // Lists both the tests aimed at the model and the singular tests attributed to it, in the
      // manifest's test order.
      for (const std::string_view test : record.model_tests) {
        o.write({paint("    • "), dim(std::string(test)), paint("\n")});
      }
    }
    if (!record.untested_columns.empty()) {
      o.write({paint("  Untested columns ("),
               paint(std::to_string(record.untested_columns.size()), Color::Red), paint("): "),
               paint(join(record.untested_columns, ", "), Color::Red), paint("\n")});
    }
  }
  return {};
}

}  // namespace

Result<TestCoverage> collect_test_coverage(const TarqManifest& manifest,
                                           const TestsCoverageCmd& options) {
  // Runs the same computation as the report but returns only the records and drops the test
  // counts.
  Result<CoverageFigures> figures = coverage_figures(manifest, options);
  if (!figures) return std::unexpected(std::move(figures.error()));
  return std::move(figures->records);
}

Status report_test_coverage(const TarqManifest& manifest, const TestsCoverageCmd& options) {
  Result<CoverageFigures> figures = coverage_figures(manifest, options);
  if (!figures) return std::unexpected(std::move(figures.error()));
  return print_test_coverage(options, *figures);
}

Status show_test_coverage(const std::filesystem::path& project, const TestsCoverageCmd& options) {
  // The first callback returns nothing, so a filter or selection error is held here and returned
  // by the second callback before anything is printed.
  std::optional<Result<CoverageFigures>> figures;
  return with_fresh_manifest(
      project, [&](const TarqManifest& m) { figures = coverage_figures(m, options); },
      [&](const TarqManifest&) -> Status {
        if (!*figures) return std::unexpected(std::move(figures->error()));
        return print_test_coverage(options, **figures);
      });
}

// --- tests missing

namespace {

Status print_missing_tests(const TarqManifest& manifest, const TestsMissingCmd& options,
                           const TargetIndex& index) {
  // The filter is compiled even when a model is named, so a bad pattern fails either way.
  Result<std::optional<UserPattern>> filter = compile_filter(options.filter);
  if (!filter) return std::unexpected(std::move(filter.error()));

  OutputStream& o = out();
  print_tests_title(paint("MISSING TESTS", Color::BrightRed).bold());

  using Candidate = std::pair<const std::string*, const ModelInfo*>;
  std::vector<Candidate> candidates;
  if (options.model) {
    // Exactly that name; the other filters do not apply to it.
    auto it = manifest.models.find(*options.model);
    if (it == manifest.models.end()) return fail(model_not_found_error(*options.model));
    candidates.emplace_back(&it->first, &it->second);
  } else {
    for (const auto& [name, model] : manifest.models) {
      Result<bool> selected =
          model_selected(*filter, name, model, options.layer, options.path_filter);
      if (!selected) return std::unexpected(std::move(selected.error()));
      if (*selected) candidates.emplace_back(&name, &model);
    }
  }

  // Records whether any gap has been shown; the column pass sets it as well, so the all-clear line
  // appears only when neither pass found anything.
  bool printed = false;
  for (const auto& [name, model] : candidates) {
    if (index.model_tested(*name)) continue;
    if (!printed) {
      o.write({paint("\n"), paint("Models without ANY tests:", Color::BrightYellow), paint("\n")});
      printed = true;
    }
    o.write({paint("  • "), paint(*name, Color::Red), paint("\n")});
  }

  // This heading is written even when every column has a test.
  o.write({paint("\n"), paint("Columns without tests:", Color::BrightYellow), paint("\n")});
  for (const auto& [name, model] : candidates) {
    bool header = false;
    for (const auto& [column, info] : model->columns) {
      // A model-level test does not cover the model's columns; only a test naming the column does.
      if (index.column_tested(*name, column)) continue;
      if (!header) {
        o.write({paint("\n  "), paint(*name, Color::BrightWhite), paint(":\n")});
        header = true;
      }
      o.write({paint("    • "), paint(column, Color::Red), paint("\n")});
    }
    printed = printed || header;
  }

  if (!printed) {
    o.write({paint("\n"), paint("All models and columns have tests!", Color::Green), paint("\n")});
  }
  return {};
}

}  // namespace

Status report_missing_tests(const TarqManifest& manifest, const TestsMissingCmd& options) {
  // A new index is built on each call.
  return print_missing_tests(manifest, options, TargetIndex(manifest));
}

Status find_missing_tests(const std::filesystem::path& project, const TestsMissingCmd& options) {
  // Built in the first callback and used in the second; its views point into the manifest that the
  // first callback received.
  std::optional<TargetIndex> index;
  return with_fresh_manifest(
      project, [&](const TarqManifest& m) { index.emplace(m); },
      [&](const TarqManifest& m) { return print_missing_tests(m, options, *index); });
}

}  // namespace vorn
