/*
 * Builds TestInfo records for generic tests listed in schema documents and for singular tests
 * written as SQL files. visit_schema_tests walks the models, each model's own list before its
 * columns' lists, then each source's tables, each table's own list first, and hands every entry
 * and its target to a callback. schema_tests walks twice, once to count and once to build through
 * model_test or source_test, both of which read the entry with read_generic_entry. Entries that
 * cannot be read are dropped without an error. Templates accept either document form, and the
 * public functions bind them to YamlValue or YamlNode.
 */
#include "manifest/test_extract.hpp"

#include "base/file.hpp"
#include "parser/sql_refs.hpp"

namespace vorn {

namespace fs = std::filesystem;

namespace {

// The test's name, and its arguments converted to JSON and keyed by argument name.
struct GenericEntry {
  std::string test_name;
  JsonMap arguments;
};

// The test name and arguments of one entry of a test list: a text, or a
// mapping whose first key names the test and whose value may hold arguments.
// Everything below reads either form of a document: the scan's arena nodes
// or an owned tree.
template <typename Node>
std::optional<GenericEntry> read_generic_entry(const Node& entry) {
  // A plain text entry such as "unique" gives that name with no arguments.
  if (const auto* text = entry.as_string()) return GenericEntry{std::string(*text), {}};
  // A sequence, an empty mapping or any other non-text value gives no entry.
  if (!entry.is_mapping() || yaml_entries(entry).empty()) return std::nullopt;
  // Only the first key is read. For example, {accepted_values: {values: [a, b]}} gives the name
  // accepted_values with one argument, "values", and any later keys are ignored.
  const auto& [key, value] = yaml_entries(entry).front();
  const auto* name = key.as_string();
  if (name == nullptr) return std::nullopt;
  GenericEntry result{std::string(*name), {}};
  // A first key whose value is not a mapping still gives the test, with no arguments.
  if (value.is_mapping()) {
    for (const auto& [arg_key, arg_value] : yaml_entries(value)) {
      const auto* arg_name = arg_key.as_string();
      // Argument keys that are not text are skipped.
      if (arg_name == nullptr) continue;
      auto json = yaml_to_json(arg_value);
      // One argument that cannot be converted drops the whole entry, not just that argument.
      if (!json) return std::nullopt;
      // A repeated argument name keeps the later value.
      result.arguments.insert_or_assign(std::string(*arg_name), std::move(*json));
    }
  }
  return result;
}

// "data_tests" when it is a list (even an empty one), else "tests" when it
// is a list.
template <typename Node>
const Node* test_list(const Node& entry) {
  // An empty "data_tests" list still wins, so it hides any "tests" list. A non-list "data_tests"
  // falls through to "tests".
  if (const Node* data_tests = entry.get("data_tests"); data_tests && data_tests->is_sequence()) {
    return data_tests;
  }
  if (const Node* tests = entry.get("tests"); tests && tests->is_sequence()) return tests;
  return nullptr;
}

template <typename Node>
const Node* sequence_at(const Node& node, std::string_view key) {
  const Node* value = node.get(key);
  return value != nullptr && value->is_sequence() ? value : nullptr;
}

template <typename Node>
auto name_of(const Node& item) -> decltype(item.as_string()) {
  const Node* name = item.get("name");
  return name != nullptr ? name->as_string() : nullptr;
}

template <typename Node>
std::optional<TestInfo> model_test(const Node& entry, const std::string& model,
                                   const std::optional<std::string>& column,
                                   const std::string& path, const std::string& project) {
  auto generic = read_generic_entry(entry);
  if (!generic) return std::nullopt;
  TestInfo test;
  // The column is empty for a test on the model itself, so the id tells a model test apart from a
  // column test.
  test.name = model_test_id(project, model, column, generic->test_name);
  test.path = path;
  test.type = TestType::Generic;
  test.target.model = model;
  test.target.column = column;
  test.test_metadata.test_name = std::move(generic->test_name);
  test.test_metadata.config = std::move(generic->arguments);
  // The only dependency recorded is the tested model's node.
  test.depends_on.models.push_back(model_node_id(project, model));
  return test;
}

template <typename Node>
std::optional<TestInfo> source_test(const Node& entry, const std::string& source,
                                    const std::string& table,
                                    const std::optional<std::string>& column,
                                    const std::string& path, const std::string& project) {
  auto generic = read_generic_entry(entry);
  if (!generic) return std::nullopt;
  TestInfo test;
  test.name = source_test_id(project, source, table, column, generic->test_name);
  test.path = path;
  test.type = TestType::Generic;
  // The source target is the pair of source name and table name, and the dependency below uses the
  // same pair.
  test.target.source = TextPair{source, table};
  test.target.column = column;
  test.test_metadata.test_name = std::move(generic->test_name);
  test.test_metadata.config = std::move(generic->arguments);
  test.depends_on.sources.push_back(source_node_id(project, source, table));
  return test;
}

// Calls `on_model(entry, model, column)` for every test entry under a model
// or model column and `on_source(entry, source, table, column)` for every one
// under a source table or table column, in the order the tests are listed.
template <typename Node, typename OnModel, typename OnSource>
void visit_schema_tests(const Node& root, OnModel&& on_model, OnSource&& on_source) {
  // A missing list is a no-op, so callers can pass test_list's null result straight in.
  const auto each = [](const Node* list, const auto& fn) {
    if (list == nullptr) return;
    for (const Node& entry : yaml_items(*list)) fn(entry);
  };
  // A single empty column value is shared by every model-level and table-level callback.
  const std::optional<std::string> no_column;
  if (const Node* models = sequence_at(root, "models")) {
    for (const Node& item : yaml_items(*models)) {
      const auto* name = name_of(item);
      if (name == nullptr) continue;
      const std::string model(*name);
      each(test_list(item), [&](const Node& e) { on_model(e, model, no_column); });
      if (const Node* columns = sequence_at(item, "columns")) {
        for (const Node& col : yaml_items(*columns)) {
          const auto* column_name = name_of(col);
          if (column_name == nullptr) continue;
          // Built once per column and captured by reference for that column's tests only.
          const std::optional<std::string> column(std::in_place, *column_name);
          each(test_list(col), [&](const Node& e) { on_model(e, model, column); });
        }
      }
    }
  }
  if (const Node* sources = sequence_at(root, "sources")) {
    for (const Node& item : yaml_items(*sources)) {
      const auto* source_name = name_of(item);
      if (source_name == nullptr) continue;
      // A source without a "tables" list gives no tests. Tests listed directly under a source are
      // not read.
      const Node* tables = sequence_at(item, "tables");
      if (tables == nullptr) continue;
      const std::string source(*source_name);
      for (const Node& tbl : yaml_items(*tables)) {
        const auto* table_name = name_of(tbl);
        if (table_name == nullptr) continue;
        const std::string table(*table_name);
        each(test_list(tbl), [&](const Node& e) { on_source(e, source, table, no_column); });
        if (const Node* columns = sequence_at(tbl, "columns")) {
          for (const Node& col : yaml_items(*columns)) {
            const auto* column_name = name_of(col);
            if (column_name == nullptr) continue;
            const std::optional<std::string> column(std::in_place, *column_name);
            each(test_list(col), [&](const Node& e) { on_source(e, source, table, column); });
          }
        }
      }
    }
  }
}

template <typename Node>
std::vector<TestInfo> schema_tests(const ProjectConfig& config, const fs::path& file,
                                   const Node& root) {
  // Computed once and shared by every record from this file.
  const std::string path = relative_path_text(config.project_path, file);
  const std::string& project = config.name;
  // Counted first so the records are built in place: moving thousands of
  // them through a growing list costs more than the second walk.
  std::size_t entries = 0;
  // This walk counts every entry, including any that the build later drops, so the reserved
  // capacity can exceed the final size.
  visit_schema_tests(
      root, [&](const Node&, const std::string&, const std::optional<std::string>&) { ++entries; },
      [&](const Node&, const std::string&, const std::string&, const std::optional<std::string>&) {
        ++entries;
      });
  std::vector<TestInfo> tests;
  tests.reserve(entries);
  // The build walk visits entries in the same order, so records come out in list order.
  visit_schema_tests(
      root,
      [&](const Node& entry, const std::string& model, const std::optional<std::string>& column) {
        if (auto test = model_test(entry, model, column, path, project)) {
          tests.push_back(std::move(*test));
        }
      },
      [&](const Node& entry, const std::string& source, const std::string& table,
          const std::optional<std::string>& column) {
        if (auto test = source_test(entry, source, table, column, path, project)) {
          tests.push_back(std::move(*test));
        }
      });
  return tests;
}

}  // namespace

std::optional<TestInfo> model_test_from_yaml(const YamlValue& entry, const std::string& model,
                                             const std::optional<std::string>& column,
                                             const std::string& path, const std::string& project) {
  return model_test(entry, model, column, path, project);
}

std::optional<TestInfo> source_test_from_yaml(const YamlValue& entry, const std::string& source,
                                              const std::string& table,
                                              const std::optional<std::string>& column,
                                              const std::string& path, const std::string& project) {
  return source_test(entry, source, table, column, path, project);
}

std::vector<TestInfo> tests_from_schema_yaml(const ProjectConfig& config, const fs::path& file,
                                             const YamlNode& root) {
  return schema_tests(config, file, root);
}

TestInfo singular_test_from_text(const ProjectConfig& config, const fs::path& file, Utf8View text) {
  // The whole file's text is parsed once, and its config, refs, sources and macro calls fill the
  // record.
  const ParsedSql parsed = parse_sql(text);
  const std::string& project = config.name;
  const std::string stem = file_stem_text(file);
  TestInfo test;
  // The id and the test name come from the file stem, so a file "no_nulls.sql" gives the test name
  // "no_nulls".
  test.name = singular_test_id(project, stem);
  test.path = relative_path_text(config.project_path, file);
  test.type = TestType::Singular;
  test.test_metadata.test_name = stem;
  test.test_metadata.config = parsed.config;
  // Each entry of parsed.refs becomes one model dependency, in parse order, and sources and macro
  // calls follow the same pattern.
  for (const auto& ref : parsed.refs) test.depends_on.models.push_back(model_node_id(project, ref));
  for (const auto& [source, table] : parsed.sources) {
    test.depends_on.sources.push_back(source_node_id(project, source, table));
  }
  for (const auto& call : parsed.macro_calls) {
    test.depends_on.macros.push_back(macro_node_id(project, call));
  }
  return test;
}

}  // namespace vorn
