/*
 * Runs the scan's stages one at a time over whole lists: reading model files into named models,
 * reading YAML files, applying schema documentation and sources, building the lineage graph and
 * hashing model SQL. Callers merge the outputs in order with insert_or_assign, so a later entry
 * replaces an earlier one of the same name.
 */
#include "manifest/reference_scan.hpp"

#include "base/file.hpp"
#include "base/md5.hpp"
#include "base/worker_pool.hpp"
#include "base/yaml.hpp"
#include "manifest/model_files.hpp"
#include "manifest/schema_docs.hpp"

namespace vorn::reference {

namespace fs = std::filesystem;

std::vector<NamedModel> parse_model_files(const std::vector<fs::path>& files,
                                          const ProjectConfig& config) {
  // One FolderConfigs is captured by reference and used from every worker of parallel_map.
  FolderConfigs folders(config);
  auto results = parallel_map(files, [&](const fs::path& file) -> std::optional<NamedModel> {
    auto text = read_text_file(file);
    // A file that read_text_file refuses becomes an empty slot, not an error, and is dropped
    // below.
    if (!text) return std::nullopt;
    ModelInfo model = model_from_text(config, file, std::move(*text), folders);
    // The key is copied out of the model before the model is moved into the pair.
    std::string name = model.name;
    return NamedModel{std::move(name), std::move(model)};
  });
  std::vector<NamedModel> models;
  models.reserve(results.size());
  // Slots are visited in input order, so surviving models keep the order of files.
  for (auto& r : results) {
    if (r) models.push_back(std::move(*r));
  }
  return models;
}

std::vector<YamlDocument> parse_yaml_files(const std::vector<fs::path>& files) {
  std::vector<YamlDocument> documents;
  for (const fs::path& file : files) {
    auto text = read_text_file(file);
    // Unreadable and unparsable files are both skipped without any report.
    if (!text) continue;
    auto value = parse_yaml(*text);
    if (!value) continue;
    documents.emplace_back(file, std::move(*value));
  }
  return documents;
}

void apply_schema_yaml(const std::vector<YamlDocument>& documents, NameMap<ModelInfo>& models,
                       NameMap<SourceInfo>& sources) {
  for (const auto& [path, root] : documents) {
    const SchemaDocs docs = read_schema_docs(root);
    for (const SchemaDocs::ModelDoc& doc : docs.models) {
      auto it = models.find(doc.name);
      if (it == models.end()) continue;  // documentation never creates a model
      // A document without a description keeps the current one. Columns are replaced one name at a
      // time, so columns from different documents accumulate on the model.
      if (doc.description) it->second.description = *doc.description;
      for (const auto& [column, info] : doc.columns) {
        it->second.columns.insert_or_assign(column, info);
      }
    }
    for (const SourceInfo& source : docs.sources) sources.insert_or_assign(source.name, source);
  }
}

LineageGraph build_lineage_graph(const std::string& project, const NameMap<ModelInfo>& models,
                                 const NameMap<SourceInfo>& sources) {
  LineageGraph graph;
  // Source table nodes go in first and model nodes follow. An edge's from-id is built from the ref
  // text, so it can name a model that has no node.
  for (const auto& [source_name, source] : sources) {
    for (const auto& [table_name, table] : source.tables) {
      graph.nodes.insert_or_assign(source_node_id(project, source_name, table_name),
                                   source_lineage_node(source_name, table_name));
    }
  }
  for (const auto& [name, model] : models) {
    const std::string id = model_node_id(project, name);
    for (const auto& ref : model.refs) {
      graph.edges.push_back(LineageEdge{model_node_id(project, ref), id, "ref"});
    }
    for (const auto& [source, table] : model.sources) {
      graph.edges.push_back(LineageEdge{source_node_id(project, source, table), id, "source"});
    }
    graph.nodes.insert_or_assign(id, model_lineage_node(name, model.path));
  }
  return graph;
}

NameMap<std::string> hash_model_files(const NameMap<ModelInfo>& models) {
  NameMap<std::string> hashes;
  // Keyed by the model's path, not its name, so two models sharing a path would keep whichever is
  // visited last.
  for (const auto& [name, model] : models)
    hashes.insert_or_assign(model.path, md5_hex(model.raw_sql));
  return hashes;
}

}  // namespace vorn::reference
