#include "manifest/scan.hpp"

#include <array>
#include <chrono>
#include <string>
#include <string_view>

#include <fmt/format.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "base/file.hpp"
#include "base/json_reader.hpp"
#include "base/md5.hpp"
#include "base/output.hpp"
#include "base/utf8.hpp"
#include "base/walk.hpp"
#include "base/worker_pool.hpp"
#include "base/yaml.hpp"
#include "manifest/manifest_file.hpp"
#include "manifest/model_files.hpp"
#include "parser/macro_file.hpp"

namespace vorn {

namespace fs = std::filesystem;

namespace {

bool is_skipped_name(std::string_view name) {
  static constexpr std::array<std::string_view, 7> kSkipped = {
      ".git", ".tarq", "logs", "target", "tarq_modules", "__pycache__", "tarq_packages"};
  if (name.empty() || !is_valid_utf8(name)) return false;
  if (name.front() == '.') return true;
  for (std::string_view s : kSkipped) {
    if (name == s) return true;
  }
  return false;
}

// The text after the last "." unless that dot starts the name; empty when
// there is none.
std::string_view extension_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

std::string u128_text(unsigned __int128 value) {
  if (value == 0) return "0";
  std::string digits;
  while (value > 0) {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  }
  return digits;
}

const std::string* text_at(const YamlValue& node, std::string_view key) {
  const YamlValue* value = node.get(key);
  return value != nullptr ? value->as_string() : nullptr;
}

const std::vector<YamlValue>* sequence_at(const YamlValue& node, std::string_view key) {
  const YamlValue* value = node.get(key);
  return value != nullptr && value->is_sequence() ? &value->items : nullptr;
}

template <typename Pairs, typename Map>
void insert_all(Pairs&& pairs, Map& map) {
  for (auto& [name, value] : pairs) map.insert_or_assign(std::move(name), std::move(value));
}

}  // namespace

Result<ProjectFiles> collect_project_files(const fs::path& project_path) {
  ProjectFiles files;
  auto status = walk_tree(project_path, [&](const WalkEntry& entry) {
    if (is_skipped_name(entry.name)) return WalkAction::Skip;
    if (entry.kind != EntryKind::File) return WalkAction::Enter;
    const std::string_view ext = extension_of(entry.name);
    if (ext.empty() || !is_valid_utf8(ext)) return WalkAction::Enter;
    if (ext == "yml" || ext == "yaml") {
      files.yaml_files.push_back(entry.path);
    } else if (ext == "sql") {
      // The words are looked for in the path below the project folder only:
      // a project kept under a folder named "tests" would otherwise have
      // every model taken for a test.
      const std::string_view relative = is_valid_utf8(entry.relative) ? entry.relative : "";
      if (relative.find("macros") != std::string_view::npos) {
        files.macro_files.push_back(entry.path);
      } else if (relative.find("tests") != std::string_view::npos) {
        files.test_files.push_back(entry.path);
      } else {
        files.model_files.push_back(entry.path);
      }
    }
    return WalkAction::Enter;
  });
  if (!status) return std::unexpected(std::move(status.error()));
  return files;
}

std::vector<YamlDocument> parse_yaml_files(const std::vector<fs::path>& files) {
  auto parsed = parallel_map(files, [](const fs::path& file) -> std::optional<YamlDocument> {
    auto text = read_text_file(file);
    if (!text) return std::nullopt;
    auto value = parse_yaml(*text);
    if (!value) return std::nullopt;
    return YamlDocument{file, std::move(*value)};
  });
  std::vector<YamlDocument> documents;
  documents.reserve(parsed.size());
  for (auto& doc : parsed) {
    if (doc) documents.push_back(std::move(*doc));
  }
  return documents;
}

SchemaDocs read_schema_docs(const YamlValue& root) {
  SchemaDocs docs;
  if (const auto* items = sequence_at(root, "models")) {
    for (const YamlValue& item : *items) {
      const std::string* name = text_at(item, "name");
      if (name == nullptr) continue;
      SchemaDocs::ModelDoc& doc = docs.models.emplace_back();
      doc.name = *name;
      if (const std::string* description = text_at(item, "description")) {
        doc.description = *description;
      }
      if (const auto* columns = sequence_at(item, "columns")) {
        for (const YamlValue& col : *columns) {
          const std::string* column = text_at(col, "name");
          if (column == nullptr) continue;
          const std::string* description = text_at(col, "description");
          doc.columns.emplace_back(*column, description ? *description : "");
        }
      }
    }
  }
  if (const auto* items = sequence_at(root, "sources")) {
    for (const YamlValue& item : *items) {
      const std::string* name = text_at(item, "name");
      if (name == nullptr) continue;
      SourceInfo& source = docs.sources.emplace_back();
      source.name = *name;
      if (const auto* tables = sequence_at(item, "tables")) {
        for (const YamlValue& tbl : *tables) {
          const std::string* table = text_at(tbl, "name");
          if (table == nullptr) continue;
          const std::string* description = text_at(tbl, "description");
          const std::string* identifier = text_at(tbl, "identifier");
          source.tables.insert_or_assign(
              *table,
              SourceTable{
                  *table, description ? *description : "", identifier ? *identifier : *table, {}});
        }
      }
      if (const std::string* database = text_at(item, "database")) source.database = *database;
      if (const std::string* schema = text_at(item, "schema")) source.schema = *schema;
      if (const std::string* description = text_at(item, "description")) {
        source.description = *description;
      }
    }
  }
  return docs;
}

void apply_schema_docs(const SchemaDocs& docs, NameMap<ModelInfo>& models,
                       NameMap<SourceInfo>& sources) {
  for (const SchemaDocs::ModelDoc& doc : docs.models) {
    auto it = models.find(doc.name);
    if (it == models.end()) continue;  // documentation never creates a model
    ModelInfo& model = it->second;
    if (doc.description) model.description = *doc.description;
    // Columns accumulate over files; a later entry for a column replaces it.
    for (const auto& [column, description] : doc.columns) {
      model.columns.insert_or_assign(column, ColumnInfo{description, {}, {}});
    }
  }
  for (const SourceInfo& source : docs.sources) sources.insert_or_assign(source.name, source);
}

void apply_schema_yaml(const std::vector<YamlDocument>& documents, NameMap<ModelInfo>& models,
                       NameMap<SourceInfo>& sources) {
  for (const auto& [path, root] : documents)
    apply_schema_docs(read_schema_docs(root), models, sources);
}

LineageGraph build_lineage_graph(const std::string& project, const NameMap<ModelInfo>& models,
                                 const NameMap<SourceInfo>& sources) {
  LineageGraph graph;
  std::size_t edges = 0;
  for (const auto& [name, model] : models) edges += model.refs.size() + model.sources.size();
  graph.edges.reserve(edges);
  // Both maps are walked in key order, so the identifiers mostly arrive in
  // order too and the end of the node map is the right place to insert.
  for (const auto& [source_name, source] : sources) {
    for (const auto& [table_name, table] : source.tables) {
      JsonValue::Object data{{"source", source_name}, {"table", table_name}};
      graph.nodes.insert_or_assign(graph.nodes.end(),
                                   source_node_id(project, source_name, table_name),
                                   LineageNode{"source", table_name, std::move(data)});
    }
  }
  for (const auto& [name, model] : models) {
    std::string id = model_node_id(project, name);
    for (const auto& ref : model.refs) {
      graph.edges.push_back(LineageEdge{model_node_id(project, ref), id, "ref"});
    }
    for (const auto& [source, table] : model.sources) {
      graph.edges.push_back(LineageEdge{source_node_id(project, source, table), id, "source"});
    }
    graph.nodes.insert_or_assign(
        graph.nodes.end(), std::move(id),
        LineageNode{"model", name, JsonValue::Object{{"path", model.path}}});
  }
  return graph;
}

NameMap<std::string> hash_model_files(const NameMap<ModelInfo>& models) {
  std::vector<const ModelInfo*> list;
  list.reserve(models.size());
  for (const auto& [name, model] : models) list.push_back(&model);
  auto digests = parallel_map(list, [](const ModelInfo* m) { return md5_hex(m->raw_sql); });
  NameMap<std::string> hashes;
  for (std::size_t i = 0; i < list.size(); ++i) {
    hashes.insert_or_assign(list[i]->path, std::move(digests[i]));
  }
  return hashes;
}

Result<TarqManifest> scan_project(const ProjectConfig& config, bool verbose) {
  const auto start = std::chrono::system_clock::now();
  auto files = collect_project_files(config.project_path);
  if (!files) return std::unexpected(std::move(files.error()));
  if (verbose) {
    out().print("Found {} models, {} YAML files, {} macros, {} test files\n",
                files->model_files.size(), files->yaml_files.size(), files->macro_files.size(),
                files->test_files.size());
  }

  TarqManifest manifest;
  insert_all(parse_model_files(files->model_files, config), manifest.models);

  // Each YAML file is parsed once, and its generic tests and documentation
  // are taken out on the worker that parsed it, so no document tree outlives
  // its own file: the trees are several times the size of the text. The
  // tests go straight into map entries of their own, which the merge below
  // moves into the manifest without copying them again.
  struct SchemaFile {
    NameMap<TestInfo> tests;
    SchemaDocs docs;
  };
  auto schema_files =
      parallel_map(files->yaml_files, [&](const fs::path& file) -> std::optional<SchemaFile> {
        auto text = read_text_file(file);
        if (!text) return std::nullopt;
        auto value = parse_yaml(*text);
        if (!value) return std::nullopt;
        const YamlDocument document{file, std::move(*value)};
        SchemaFile result;
        // Within one file a later test of a name replaces an earlier one, as
        // it would in the manifest's map.
        for (TestInfo& test : tests_from_schema_yaml(config, document)) {
          std::string name = test.name;
          result.tests.insert_or_assign(std::move(name), std::move(test));
        }
        result.docs = read_schema_docs(document.second);
        return result;
      });

  insert_all(parse_macro_files(files->macro_files, config.project_path), manifest.macros);
  std::vector<TestInfo> singular = parse_singular_tests(files->test_files, config);
  // Test-file definitions win over macro-file ones of the same name.
  NameMap<MacroInfo> test_macros;
  insert_all(parse_test_file_macros(files->test_files, config.project_path), test_macros);
  insert_all(test_macros, manifest.macros);

  // Singular tests first, then the generic ones in file order; a later test
  // of the same name replaces an earlier one.
  for (TestInfo& test : singular) {
    std::string name = test.name;
    manifest.tests.insert_or_assign(std::move(name), std::move(test));
  }
  for (auto& file : schema_files) {
    if (!file) continue;
    while (!file->tests.empty()) {
      auto node = file->tests.extract(file->tests.begin());
      auto at = manifest.tests.lower_bound(node.key());
      if (at != manifest.tests.end() && at->first == node.key()) at = manifest.tests.erase(at);
      manifest.tests.insert(at, std::move(node));
    }
  }
  for (const auto& file : schema_files) {
    if (file) apply_schema_docs(file->docs, manifest.models, manifest.sources);
  }
  schema_files = {};

  manifest.lineage = build_lineage_graph(config.name, manifest.models, manifest.sources);

  manifest.file_hashes = hash_model_files(manifest.models);

  const auto end = std::chrono::system_clock::now();
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count();
  manifest.stats.processing_time_ms = elapsed > 0 ? static_cast<unsigned __int128>(elapsed) : 0;
  const auto since_epoch =
      std::chrono::duration_cast<std::chrono::seconds>(end.time_since_epoch()).count();
  manifest.generated_at = since_epoch > 0 ? static_cast<std::uint64_t>(since_epoch) : 0;
  manifest.stats.total_models = manifest.models.size();
  for (const auto& [name, source] : manifest.sources) {
    manifest.stats.total_sources += source.tables.size();
  }
  manifest.stats.total_macros = manifest.macros.size();
  manifest.stats.total_tests = manifest.tests.size();
  manifest.version = "1.0";
  manifest.project_path = to_lossy_utf8(config.project_path.native());
  manifest.project_name = config.name;
  return manifest;
}

void print_manifest_stats(const TarqManifest& manifest) {
  OutputStream& o = out();
  o.write("\n");
  o.write(paint("Manifest Statistics", Color::BrightBlue).bold());
  o.write("\n");
  o.write({paint("  Project: "), paint(manifest.project_name, Color::BrightWhite), paint("\n")});
  o.write({paint("  Models: "), paint(std::to_string(manifest.stats.total_models), Color::Green),
           paint("\n")});
  o.write({paint("  Sources: "), paint(std::to_string(manifest.stats.total_sources), Color::Cyan),
           paint("\n")});
  o.write({paint("  Macros: "), paint(std::to_string(manifest.stats.total_macros), Color::Yellow),
           paint("\n")});
  o.write({paint("  Tests: "), paint(std::to_string(manifest.stats.total_tests), Color::Magenta),
           paint("\n")});
  o.write({paint("  Processing time: "), dim(u128_text(manifest.stats.processing_time_ms)),
           paint("ms\n")});
}

Status build_manifest(const fs::path& project_path, bool save, bool verbose) {
  if (verbose) {
    out().write(paint("Building TARQ manifest...", Color::BrightCyan).bold());
    out().write("\n");
  }
  const auto start = std::chrono::steady_clock::now();
  auto config = load_project_config(project_path);
  if (!config) return std::unexpected(std::move(config.error()));
  Result<TarqManifest> manifest;
  {
    // The records are built on the main heap from many small blocks; growing
    // it in large huge-page-backed steps halves the page faults of a scan.
    HeapReservation heap(std::size_t{64} << 20);
    manifest = scan_project(*config, verbose);
  }
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (verbose) {
    out().print("\nBuilt manifest in {:.2f}s\n", std::max(0.0, elapsed.count()));
    print_manifest_stats(*manifest);
  }
#if defined(__GLIBC__)
  // The scan leaves many small freed blocks behind (document trees, per-file
  // lists) that the allocator would keep; handing them back before the
  // file's text is built keeps the peak near the manifest and its text.
  ::malloc_trim(0);
#endif
  if (save) {
    if (auto saved = save_manifest(config->project_path, *manifest, verbose); !saved) return saved;
  }
  return {};
}

}  // namespace vorn
