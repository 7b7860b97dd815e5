#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "manifest/config.hpp"
#include "manifest/records.hpp"
#include "manifest/test_extract.hpp"

namespace vorn {

// Loads the configuration, scans the project, optionally prints progress and
// statistics (`verbose`) and saves target/vorn_manifest.json (`save`).
Status build_manifest(const std::filesystem::path& project_path, bool save, bool verbose);

Result<TarqManifest> scan_project(const ProjectConfig& config, bool verbose);

// The "Manifest Statistics" block.
void print_manifest_stats(const TarqManifest& manifest);

// The project files found by the walk, each list in walk order; every path is
// the project path joined with the file's path below it.
struct ProjectFiles {
  std::vector<std::filesystem::path> model_files;
  std::vector<std::filesystem::path> yaml_files;
  std::vector<std::filesystem::path> macro_files;
  std::vector<std::filesystem::path> test_files;
};

// Walks the project folder, leaving out the skipped folders and files, and
// sorts the files into the four lists.
Result<ProjectFiles> collect_project_files(const std::filesystem::path& project_path);

// Every YAML file that can be read and parsed as one document, in list order.
std::vector<YamlDocument> parse_yaml_files(const std::vector<std::filesystem::path>& files);

// What the models and sources parts of one schema document say: model
// documentation (applied only to models that exist) and source declarations.
struct SchemaDocs {
  struct ModelDoc {
    std::string name;
    std::optional<std::string> description;
    std::vector<std::pair<std::string, std::string>> columns;  // (name, description)
  };
  std::vector<ModelDoc> models;
  std::vector<SourceInfo> sources;
};
SchemaDocs read_schema_docs(const YamlValue& document);

// Applies the documentation to the models it names and declares the
// sources; a later source declaration replaces an earlier one whole.
void apply_schema_docs(const SchemaDocs& docs, NameMap<ModelInfo>& models,
                       NameMap<SourceInfo>& sources);

// The same for parsed documents, in order.
void apply_schema_yaml(const std::vector<YamlDocument>& documents, NameMap<ModelInfo>& models,
                       NameMap<SourceInfo>& sources);

// Nodes for every model and source table, an edge per reference.
LineageGraph build_lineage_graph(const std::string& project, const NameMap<ModelInfo>& models,
                                 const NameMap<SourceInfo>& sources);

// Model path to the MD5 digest of the model's SQL text, computed in parallel.
NameMap<std::string> hash_model_files(const NameMap<ModelInfo>& models);

}  // namespace vorn
