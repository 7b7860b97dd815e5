#include "manifest/test_extract.hpp"

#include "base/file.hpp"
#include "base/worker_pool.hpp"
#include "parser/sql_refs.hpp"

namespace vorn {

namespace fs = std::filesystem;

namespace {

struct GenericEntry {
  std::string test_name;
  JsonMap arguments;
};

// The test name and arguments of one entry of a test list: a text, or a
// mapping whose first key names the test and whose value may hold arguments.
std::optional<GenericEntry> read_generic_entry(const YamlValue& entry) {
  if (const std::string* text = entry.as_string()) return GenericEntry{*text, {}};
  if (!entry.is_mapping() || entry.entries.empty()) return std::nullopt;
  const auto& [key, value] = entry.entries.front();
  const std::string* name = key.as_string();
  if (name == nullptr) return std::nullopt;
  GenericEntry result{*name, {}};
  if (value.is_mapping()) {
    for (const auto& [arg_key, arg_value] : value.entries) {
      const std::string* arg_name = arg_key.as_string();
      if (arg_name == nullptr) continue;
      auto json = yaml_to_json(arg_value);
      if (!json) return std::nullopt;
      result.arguments.insert_or_assign(*arg_name, std::move(*json));
    }
  }
  return result;
}

// "data_tests" when it is a list (even an empty one), else "tests" when it
// is a list.
const std::vector<YamlValue>* test_list(const YamlValue& entry) {
  if (const YamlValue* data_tests = entry.get("data_tests");
      data_tests && data_tests->is_sequence()) {
    return &data_tests->items;
  }
  if (const YamlValue* tests = entry.get("tests"); tests && tests->is_sequence()) {
    return &tests->items;
  }
  return nullptr;
}

const std::vector<YamlValue>* sequence_at(const YamlValue& node, std::string_view key) {
  const YamlValue* value = node.get(key);
  return value != nullptr && value->is_sequence() ? &value->items : nullptr;
}

const std::string* name_of(const YamlValue& item) {
  const YamlValue* name = item.get("name");
  return name != nullptr ? name->as_string() : nullptr;
}

}  // namespace

std::optional<TestInfo> model_test_from_yaml(const YamlValue& entry, const std::string& model,
                                             const std::optional<std::string>& column,
                                             const std::string& path, const std::string& project) {
  auto generic = read_generic_entry(entry);
  if (!generic) return std::nullopt;
  TestInfo test;
  test.name = model_test_id(project, model, column, generic->test_name);
  test.path = path;
  test.type = TestType::Generic;
  test.target.model = model;
  test.target.column = column;
  test.test_metadata.test_name = std::move(generic->test_name);
  test.test_metadata.config = std::move(generic->arguments);
  test.depends_on.models.push_back(model_node_id(project, model));
  return test;
}

std::optional<TestInfo> source_test_from_yaml(const YamlValue& entry, const std::string& source,
                                              const std::string& table,
                                              const std::optional<std::string>& column,
                                              const std::string& path, const std::string& project) {
  auto generic = read_generic_entry(entry);
  if (!generic) return std::nullopt;
  TestInfo test;
  test.name = source_test_id(project, source, table, column, generic->test_name);
  test.path = path;
  test.type = TestType::Generic;
  test.target.source = TextPair{source, table};
  test.target.column = column;
  test.test_metadata.test_name = std::move(generic->test_name);
  test.test_metadata.config = std::move(generic->arguments);
  test.depends_on.sources.push_back(source_node_id(project, source, table));
  return test;
}

namespace {

// Calls `on_model(entry, model, column)` for every test entry under a model
// or model column and `on_source(entry, source, table, column)` for every one
// under a source table or table column, in the order the tests are listed.
template <typename OnModel, typename OnSource>
void visit_schema_tests(const YamlValue& root, OnModel&& on_model, OnSource&& on_source) {
  const auto each = [](const std::vector<YamlValue>* list, const auto& fn) {
    if (list == nullptr) return;
    for (const YamlValue& entry : *list) fn(entry);
  };
  if (const auto* models = sequence_at(root, "models")) {
    for (const YamlValue& item : *models) {
      const std::string* model = name_of(item);
      if (model == nullptr) continue;
      each(test_list(item), [&](const YamlValue& e) { on_model(e, *model, std::nullopt); });
      if (const auto* columns = sequence_at(item, "columns")) {
        for (const YamlValue& col : *columns) {
          const std::string* column = name_of(col);
          if (column == nullptr) continue;
          each(test_list(col), [&](const YamlValue& e) { on_model(e, *model, *column); });
        }
      }
    }
  }
  if (const auto* sources = sequence_at(root, "sources")) {
    for (const YamlValue& item : *sources) {
      const std::string* source = name_of(item);
      if (source == nullptr) continue;
      const auto* tables = sequence_at(item, "tables");
      if (tables == nullptr) continue;
      for (const YamlValue& tbl : *tables) {
        const std::string* table = name_of(tbl);
        if (table == nullptr) continue;
        each(test_list(tbl),
             [&](const YamlValue& e) { on_source(e, *source, *table, std::nullopt); });
        if (const auto* columns = sequence_at(tbl, "columns")) {
          for (const YamlValue& col : *columns) {
            const std::string* column = name_of(col);
            if (column == nullptr) continue;
            each(test_list(col),
                 [&](const YamlValue& e) { on_source(e, *source, *table, *column); });
          }
        }
      }
    }
  }
}

}  // namespace

std::vector<TestInfo> tests_from_schema_yaml(const ProjectConfig& config,
                                             const YamlDocument& document) {
  const std::string path = relative_path_text(config.project_path, document.first);
  const std::string& project = config.name;
  const YamlValue& root = document.second;
  // Counted first so the records are built in place: moving thousands of
  // them through a growing list costs more than the second walk.
  std::size_t entries = 0;
  visit_schema_tests(
      root,
      [&](const YamlValue&, const std::string&, const std::optional<std::string>&) { ++entries; },
      [&](const YamlValue&, const std::string&, const std::string&,
          const std::optional<std::string>&) { ++entries; });
  std::vector<TestInfo> tests;
  tests.reserve(entries);
  visit_schema_tests(
      root,
      [&](const YamlValue& entry, const std::string& model,
          const std::optional<std::string>& column) {
        if (auto test = model_test_from_yaml(entry, model, column, path, project)) {
          tests.push_back(std::move(*test));
        }
      },
      [&](const YamlValue& entry, const std::string& source, const std::string& table,
          const std::optional<std::string>& column) {
        if (auto test = source_test_from_yaml(entry, source, table, column, path, project)) {
          tests.push_back(std::move(*test));
        }
      });
  return tests;
}

std::vector<TestInfo> collect_schema_tests(const std::vector<YamlDocument>& documents,
                                           const ProjectConfig& config) {
  auto per_document = parallel_map(
      documents, [&](const YamlDocument& doc) { return tests_from_schema_yaml(config, doc); });
  std::vector<TestInfo> tests;
  for (auto& list : per_document) {
    for (auto& test : list) tests.push_back(std::move(test));
  }
  return tests;
}

TestInfo singular_test_from_text(const ProjectConfig& config, const fs::path& file,
                                 std::string_view text) {
  const ParsedSql parsed = parse_sql(text);
  const std::string& project = config.name;
  const std::string stem = file_stem_text(file);
  TestInfo test;
  test.name = singular_test_id(project, stem);
  test.path = relative_path_text(config.project_path, file);
  test.type = TestType::Singular;
  test.test_metadata.test_name = stem;
  test.test_metadata.config = parsed.config;
  for (const auto& ref : parsed.refs) test.depends_on.models.push_back(model_node_id(project, ref));
  for (const auto& [source, table] : parsed.sources) {
    test.depends_on.sources.push_back(source_node_id(project, source, table));
  }
  for (const auto& call : parsed.macro_calls) {
    test.depends_on.macros.push_back(macro_node_id(project, call));
  }
  return test;
}

std::vector<TestInfo> parse_singular_tests(const std::vector<fs::path>& files,
                                           const ProjectConfig& config) {
  auto results = parallel_map(files, [&](const fs::path& file) -> std::optional<TestInfo> {
    auto text = read_text_file(file);
    if (!text) return std::nullopt;
    return singular_test_from_text(config, file, *text);
  });
  std::vector<TestInfo> tests;
  tests.reserve(results.size());
  for (auto& r : results) {
    if (r) tests.push_back(std::move(*r));
  }
  return tests;
}

}  // namespace vorn
