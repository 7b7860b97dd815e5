#pragma once

// The stages of the scan one after another, each over a whole list, as the
// merge rules describe them: the reference that the parallel one-pass scan
// is held to.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "manifest/config.hpp"
#include "manifest/test_extract.hpp"
#include "records/records.hpp"
#include "support/scan_stages.hpp"

namespace vorn::reference {

using NamedModel = std::pair<std::string, ModelInfo>;

// One (name, model) per model file that could be read as UTF-8, in the order
// of `files`; runs on the worker pool.
std::vector<NamedModel> parse_model_files(const std::vector<std::filesystem::path>& files,
                                          const ProjectConfig& config);

// Every YAML file that can be read and parsed as one document, in list order.
std::vector<YamlDocument> parse_yaml_files(const std::vector<std::filesystem::path>& files);

// The documentation of each document, in order, applied to the models it
// names; the sources it declares, a later declaration replacing an earlier
// one whole.
void apply_schema_yaml(const std::vector<YamlDocument>& documents, NameMap<ModelInfo>& models,
                       NameMap<SourceInfo>& sources);

// Nodes for every model and source table, an edge per reference.
LineageGraph build_lineage_graph(const std::string& project, const NameMap<ModelInfo>& models,
                                 const NameMap<SourceInfo>& sources);

// Model path to the MD5 digest of the model's SQL text.
NameMap<std::string> hash_model_files(const NameMap<ModelInfo>& models);

}  // namespace vorn::reference
