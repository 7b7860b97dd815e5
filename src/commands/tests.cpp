/*
 * Builds the `tests list` and `tests dependencies` reports from a loaded manifest, and wraps each
 * in a handler that rebuilds the manifest first. For the list, report_test_list compiles the
 * user's filter once and runs each manifest test through test_listed in name order. It then either
 * writes the kept tests as one JSON array, or groups them by target (model, source or other) and
 * prints each group with its definition paths, model-level tests and column-level tests. For
 * dependencies, find_test_for picks one test by exact or substring name, and
 * report_test_dependencies prints its target and its dependency lists.
 */
#include "commands/tests.hpp"

#include <optional>
#include <set>

#include "base/escape.hpp"
#include "base/json_writer.hpp"
#include "base/output.hpp"
#include "base/text_case.hpp"
#include "commands/manifest_source.hpp"
#include "commands/report.hpp"
#include "manifest/manifest_json.hpp"

namespace vorn {

void print_tests_title(Styled title) {
  out().write({paint("\n"), std::move(title), paint("\n"), report_rule(), paint("\n")});
}

namespace {

// --- tests list

enum class TypeWanted { Any, Generic, Singular };

// Maps the test-type text, lowered with Unicode case rules, to a filter: "SINGULAR" gives
// Singular, while an absent value or a word such as "unit" gives Any.
TypeWanted type_wanted(const std::optional<std::string>& text) {
  if (!text) return TypeWanted::Any;
  std::string lower = to_lower_unicode(*text);
  if (lower == "generic") return TypeWanted::Generic;
  if (lower == "singular") return TypeWanted::Singular;
  return TypeWanted::Any;  // any other word filters nothing
}

// What `--filter` is matched against besides the test's name; nullopt for a
// test with neither a model nor a source, which the filter always drops.
std::optional<std::string> filter_subject(const TestTarget& target) {
  // A model target wins over a source target when both are set: model "orders" with column "id"
  // gives "orders.id", and a source ("raw", "events") gives "raw.events".
  if (target.model) {
    if (target.column) return *target.model + "." + *target.column;
    return *target.model;
  }
  if (target.source) return target.source->first + "." + target.source->second;
  return std::nullopt;
}

// The prefixes here are exactly what print_test_group strips again to pick its "Model" or "Source"
// label, so the two must agree; e.g. a test on model "orders" goes under "model:orders".
std::string group_key(const TestTarget& target) {
  if (target.model) return "model:" + *target.model;
  if (target.source) return "source:" + target.source->first + "." + target.source->second;
  return "other";
}

// The model a test targets, when the manifest has it.
const ModelInfo* target_model(const TarqManifest& manifest, const TestInfo& test) {
  if (!test.target.model) return nullptr;
  auto it = manifest.models.find(*test.target.model);
  return it == manifest.models.end() ? nullptr : &it->second;
}

// A test is listed only if every filter that is set passes; the result is an error only when
// matching the user pattern fails.
Result<bool> test_listed(const TarqManifest& manifest, const TestListFilters& filters,
                         TypeWanted type, const std::optional<UserPattern>& pattern,
                         const TestInfo& test) {
  const TestTarget& target = test.target;
  // This compares optionals, so a test without a model never passes a model filter.
  if (filters.model && target.model != filters.model) return false;
  // Layer and path filters look at the target model's file path, so they drop tests with no model
  // and tests whose model is missing from the manifest.
  if (filters.layer || filters.path_filter) {
    const ModelInfo* model = target_model(manifest, test);
    if (!model) return false;
    if (filters.layer && !layer_matches(model->path, *filters.layer)) return false;
    if (filters.path_filter && !path_matches(model->path, *filters.path_filter)) return false;
  }
  if (filters.sources_only && !target.source) return false;
  if (type == TypeWanted::Generic && test.type != TestType::Generic) return false;
  if (type == TypeWanted::Singular && test.type != TestType::Singular) return false;
  // The pattern matches either the target subject or the test name. A test with no subject is
  // dropped before its name is tried.
  if (pattern) {
    std::optional<std::string> subject = filter_subject(target);
    if (!subject) return false;
    Result<bool> matched = pattern->is_match(*subject);
    // An error or a match is returned at once; only a clean non-match falls through to matching
    // the test name.
    if (!matched || *matched) return matched;
    return pattern->is_match(test.name);
  }
  return true;
}

// The shown name comes from the test's metadata, not from the manifest key in test.name; "unknown"
// when the metadata has none.
std::string_view test_name_of(const TestInfo& test) {
  return test.test_metadata.test_name ? std::string_view(*test.test_metadata.test_name)
                                      : std::string_view("unknown");
}

// Writes the kept tests in the given order as one array followed by a newline, so an empty
// selection still prints an array.
void print_test_json(const std::vector<const TestInfo*>& tests) {
  JsonWriter w;
  w.begin_array();
  for (const TestInfo* test : tests) write_test_info(w, *test);
  w.end_array();
  std::string text = std::move(w).take();
  text += '\n';
  out().write(std::string_view(text));
}

// Prints one group: a header with the label, the model's path when the manifest knows the model,
// the distinct definition files, then tests without a column marked [S] or [G], then column tests
// joined per column.
void print_test_group(const TarqManifest& manifest, const std::string& key,
                      const std::vector<const TestInfo*>& tests) {
  OutputStream& o = out();
  std::string_view label = "Other";
  std::string_view name = key;
  // 6 and 7 are the lengths of "model:" and "source:"; e.g. "source:raw.events" gives label
  // "Source" and name "raw.events".
  if (key.starts_with("model:")) {
    label = "Model";
    name.remove_prefix(6);
  } else if (key.starts_with("source:")) {
    label = "Source";
    name.remove_prefix(7);
  }
  o.write({paint("\n"), paint(std::string(label), Color::BrightCyan), paint(": "),
           paint(std::string(name), Color::BrightWhite).bold(), paint("\n")});
  if (label == "Model") {
    auto it = manifest.models.find(name);
    if (it != manifest.models.end())
      o.write({paint("  Path: "), dim(it->second.path), paint("\n")});
  }
  // The set drops duplicates and sorts the paths, so several tests from one file list that file
  // once.
  std::set<std::string_view> paths;
  for (const TestInfo* test : tests) paths.insert(test->path);
  std::string definitions;
  for (std::string_view path : paths) {
    if (!definitions.empty()) definitions += ", ";
    definitions += path;
  }
  o.write({paint("  Test definitions: "), dim(std::move(definitions)), paint("\n")});

  bool model_level = false;
  NameMap<std::vector<std::string_view>> by_column;
  for (const TestInfo* test : tests) {
    if (test->target.column) {
      by_column[*test->target.column].push_back(test_name_of(*test));
      continue;
    }
    // The heading is written before the first test without a column, so a group that has only
    // column tests shows no model-level heading.
    if (!model_level) {
      o.write({paint("  "), paint("Model-level", Color::Yellow), paint(" tests:\n")});
      model_level = true;
    }
    // Any type other than Singular is marked [G].
    Styled marker =
        test->type == TestType::Singular ? paint("[S]", Color::Cyan) : paint("[G]", Color::Yellow);
    o.write({paint("    "), std::move(marker), paint(" "),
             paint(std::string(test_name_of(*test)), Color::White), paint("\n")});
  }
  if (by_column.empty()) return;
  // A blank line separates the two sections only when both are printed.
  if (model_level) o.write(std::string_view("\n"));
  o.write({paint("  "), paint("Column-level", Color::Green), paint(" tests:\n")});
  for (const auto& [column, names] : by_column) {
    std::string joined;
    for (std::string_view n : names) {
      if (!joined.empty()) joined += ", ";
      joined += n;
    }
    o.write({paint("    "), paint(column, Color::BrightGreen), paint(": "),
             paint(std::move(joined), Color::White), paint("\n")});
  }
}

}  // namespace

// The filter is compiled before any output, so a bad pattern, or a match error on any test, fails
// the whole report with nothing printed.
Status report_test_list(const TarqManifest& manifest, const TestListFilters& filters) {
  Result<std::optional<UserPattern>> pattern = compile_filter(filters.filter);
  if (!pattern) return std::unexpected(std::move(pattern.error()));
  const TypeWanted type = type_wanted(filters.test_type);

  std::vector<const TestInfo*> kept;
  for (const auto& [name, test] : manifest.tests) {  // in name order
    Result<bool> listed = test_listed(manifest, filters, type, *pattern, test);
    if (!listed) return std::unexpected(std::move(listed.error()));
    if (*listed) kept.push_back(&test);
  }

  // Only the exact value "json" selects JSON; any other format gives the text report.
  if (filters.format == "json") {
    print_test_json(kept);
    return {};
  }

  NameMap<std::vector<const TestInfo*>> groups;
  for (const TestInfo* test : kept) groups[group_key(test->target)].push_back(test);
  // The count in the header is the number of tests after filtering, not the size of the manifest.
  out().write({paint("\n"), paint("TESTS", Color::BrightBlue).bold(),
               paint(fmt::format(" ({} tests)\n", kept.size())).own(), report_rule(), paint("\n")});
  for (const auto& [key, tests] : groups) print_test_group(manifest, key, tests);
  return {};
}

Status list_tests(const std::filesystem::path& project, const TestListFilters& filters) {
  return with_fresh_manifest(project,
                             [&](const TarqManifest& m) { return report_test_list(m, filters); });
}

// --- tests dependencies

Error test_not_found_error(std::string_view text) {
  // Control characters in the user's text are escaped before they reach the terminal.
  return Error(fmt::format("Test '{}' not found", escape_controls(text)));
}

const TestInfo* find_test_for(const TarqManifest& manifest, std::string_view text) {
  // An exact name wins even when a byte-smaller name contains the text: with tests "a_not_null"
  // and "not_null", the text "not_null" picks "not_null".
  if (auto exact = manifest.tests.find(text); exact != manifest.tests.end()) return &exact->second;
  // The map is in byte order, so the first name holding the text is the
  // smallest one.
  for (const auto& [name, test] : manifest.tests) {
    if (name.find(text) != std::string::npos) return &test;
  }
  return nullptr;
}

Status report_test_dependencies(const TarqManifest& manifest, std::string_view text) {
  const TestInfo* test = find_test_for(manifest, text);
  // A failed lookup returns before any output is written.
  if (!test) return fail(test_not_found_error(text));

  OutputStream& o = out();
  print_tests_title(paint("TEST DEPENDENCIES", Color::BrightBlue).bold());
  o.write({paint("\nTest: "), paint(test->name, Color::BrightWhite).bold(), paint("\n")});
  o.print("Type: {}\n", format_test_type(test->type));
  o.write({paint("Path: "), dim(test->path), paint("\n")});
  if (test->target.model) {
    o.write({paint("\nTarget Model: "), paint(*test->target.model, Color::Green), paint("\n")});
    // A column is shown only under a target model.
    if (test->target.column) {
      o.write({paint("Target Column: "), paint(*test->target.column, Color::Green), paint("\n")});
    }
  }
  // Source and model targets are checked separately, so a test that has both shows both.
  if (test->target.source) {
    o.write({paint("\nTarget Source: "), paint(test->target.source->first, Color::Cyan), paint("."),
             paint(test->target.source->second, Color::Cyan), paint("\n")});
  }
  o.write({paint("\n"), paint("Dependencies:", Color::BrightCyan), paint("\n")});

  const DependsOn& deps = test->depends_on;
  auto print_list = [&](std::string_view heading, const std::vector<std::string>& ids,
                        Color color) {
    // Empty lists print no heading; when all three are empty, the placeholder line below is
    // printed instead.
    if (ids.empty()) return;
    o.print("\n  {}:\n", heading);
    for (const std::string& id : ids) o.write({paint("    • "), paint(id, color), paint("\n")});
  };
  print_list("Models", deps.models, Color::Green);
  print_list("Sources", deps.sources, Color::Cyan);
  print_list("Macros", deps.macros, Color::Yellow);
  if (deps.models.empty() && deps.sources.empty() && deps.macros.empty()) {
    o.write(std::string_view("  (No dependencies)\n"));
  }
  return {};
}

Status show_test_dependencies(const std::filesystem::path& project, std::string_view test) {
  return with_fresh_manifest(
      project, [&](const TarqManifest& m) { return report_test_dependencies(m, test); });
}

}  // namespace vorn
