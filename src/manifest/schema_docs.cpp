#include "manifest/schema_docs.hpp"

namespace vorn {

namespace {

const std::string* text_at(const YamlValue& node, std::string_view key) {
  const YamlValue* value = node.get(key);
  return value != nullptr ? value->as_string() : nullptr;
}

const std::vector<YamlValue>* sequence_at(const YamlValue& node, std::string_view key) {
  const YamlValue* value = node.get(key);
  return value != nullptr && value->is_sequence() ? &value->items : nullptr;
}

}  // namespace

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
          // A later entry for a column replaces an earlier one.
          doc.columns.insert_or_assign(*column,
                                       ColumnInfo{description ? *description : "", {}, {}});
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

void apply_model_doc(SchemaDocs::ModelDoc&& doc, ModelInfo& model) {
  if (doc.description) model.description = std::move(*doc.description);
  if (model.columns.empty()) {
    model.columns = std::move(doc.columns);
    return;
  }
  while (!doc.columns.empty()) {
    auto [at, inserted, node] = model.columns.insert(doc.columns.extract(doc.columns.begin()));
    if (!inserted) at->second = std::move(node.mapped());
  }
}

}  // namespace vorn
