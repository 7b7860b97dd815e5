/*
 * Runs the scan's per-file readers over whole lists on the worker pool through parallel_map, then
 * flattens the per-item results into one vector. Singular tests come from each file read as UTF-8,
 * and a file that cannot be read is dropped. Schema tests come from each owned YAML tree, turned
 * into an arena-shaped view so that the arena-based extractor reads it. Macros come from
 * parse_macro_file, and a file whose parse failed is skipped.
 */
#include "support/scan_stages.hpp"

#include <cstdint>
#include <optional>

#include "base/file.hpp"
#include "base/worker_pool.hpp"
#include "base/yaml.hpp"
#include "parser/macro_file.hpp"

namespace vorn {

namespace fs = std::filesystem;

namespace {

// An owned tree seen as the nodes of an arena: texts point into the tree,
// and each sequence or mapping has an array of its own. Valid while the tree
// lives.
class ArenaView {
 public:
  // Initialising root_ here calls view(), which fills sequences_ and mappings_. Because those
  // members are declared before root_, they are already constructed when this runs.
  explicit ArenaView(const YamlValue& root) : root_(view(root)) {}
  ArenaView(const ArenaView&) = delete;
  ArenaView& operator=(const ArenaView&) = delete;
  const YamlNode& root() const { return root_; }

 private:
  // Scalar fields are copied across. Children are viewed recursively first, and their finished
  // array is then stored, so a node points only at arrays that are already complete.
  YamlNode view(const YamlValue& value) {
    YamlNode node;
    node.kind = value.kind;
    node.style = value.style;
    node.boolean = value.boolean;
    node.integer = value.integer;
    node.number = value.number;
    node.text = value.text;
    node.tag = value.tag;
    if (value.is_sequence()) {
      std::vector<YamlNode> items;
      items.reserve(value.items.size());
      for (const YamlValue& item : value.items) items.push_back(view(item));
      node.count = static_cast<std::uint32_t>(items.size());
      // Moving the list keeps its array where it is.
      node.item_data = sequences_.emplace_back(std::move(items)).data();
    } else if (value.is_mapping()) {
      std::vector<YamlEntry> entries;
      entries.reserve(value.entries.size());
      for (const auto& [key, item] : value.entries) entries.push_back({view(key), view(item)});
      node.count = static_cast<std::uint32_t>(entries.size());
      node.entry_data = mappings_.emplace_back(std::move(entries)).data();
    }
    return node;
  }

  // The outer vectors may reallocate as they grow. That moves the inner vectors, but their element
  // arrays stay put, so item_data and entry_data stay valid for as long as the view lives.
  std::vector<std::vector<YamlNode>> sequences_;
  std::vector<std::vector<YamlEntry>> mappings_;
  YamlNode root_;
};

std::vector<NamedMacro> parse_all(const std::vector<fs::path>& files,
                                  const fs::path& project_path) {
  auto per_file = parallel_map(
      files, [&](const fs::path& file) { return parse_macro_file(project_path, file); });
  std::vector<NamedMacro> out;
  for (auto& result : per_file) {
    if (!result) continue;
    for (MacroInfo& info : *result) {
      // The name is copied out before the move, so the pair's key never depends on reading info
      // after it has been moved from.
      std::string name = info.name;
      out.emplace_back(std::move(name), std::move(info));
    }
  }
  return out;
}

}  // namespace

std::vector<TestInfo> parse_singular_tests(const std::vector<fs::path>& files,
                                           const ProjectConfig& config) {
  auto results = parallel_map(files, [&](const fs::path& file) -> std::optional<TestInfo> {
    auto text = read_utf8_file(file);
    if (!text) return std::nullopt;
    return singular_test_from_text(config, file, text->view());
  });
  std::vector<TestInfo> tests;
  tests.reserve(results.size());
  for (auto& r : results) {
    if (r) tests.push_back(std::move(*r));
  }
  return tests;
}

std::vector<TestInfo> tests_from_schema_yaml(const ProjectConfig& config,
                                             const YamlDocument& document) {
  // The view and the arrays it owns last only for this call, and the arena reader runs inside it.
  const ArenaView view(document.second);
  return tests_from_schema_yaml(config, document.first, view.root());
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

std::vector<NamedMacro> parse_macro_files(const std::vector<fs::path>& files,
                                          const fs::path& project_path) {
  return parse_all(files, project_path);
}

// This goes through the same parse_all as parse_macro_files, with no difference in handling.
std::vector<NamedMacro> parse_test_file_macros(const std::vector<fs::path>& files,
                                               const fs::path& project_path) {
  return parse_all(files, project_path);
}

}  // namespace vorn
