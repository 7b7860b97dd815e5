#pragma once

// What schema YAML documents say about models and sources.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/yaml.hpp"
#include "records/records.hpp"

namespace vorn {

// What the models and sources parts of one schema document say: model
// documentation (applied only to models that exist) and source declarations.
struct SchemaDocs {
  struct ModelDoc {
    std::string name;
    std::optional<std::string> description;
    // The model's column records as the entry describes them, built where
    // the file was read, so that applying them only links them in.
    NameMap<ColumnInfo> columns;
  };
  std::vector<ModelDoc> models;
  std::vector<SourceInfo> sources;
};
SchemaDocs read_schema_docs(const YamlValue& document);
SchemaDocs read_schema_docs(const YamlNode& document);

// Applies the documentation of one model entry: a text description replaces
// the model's; columns accumulate over files, a later entry for a column
// replacing it.
void apply_model_doc(SchemaDocs::ModelDoc&& doc, ModelInfo& model);

}  // namespace vorn
