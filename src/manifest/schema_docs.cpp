/*
 * Reads the "models" and "sources" lists of a schema document into SchemaDocs through one template
 * that serves both document forms, and merges one model entry's documentation into an existing
 * ModelInfo. List items without a text "name" are skipped, and every other key is read only when
 * it holds what is expected. Column records are built during the read, so apply_model_doc only
 * moves map nodes into the model.
 */
#include "manifest/schema_docs.hpp"

namespace vorn {

namespace {

// Either form of a document: the scan's arena nodes or an owned tree.
template <typename Node>
auto text_at(const Node& node, std::string_view key) -> decltype(node.as_string()) {
  // A missing key gives null. Otherwise the result is whatever as_string gives, which callers test
  // for null as well.
  const Node* value = node.get(key);
  return value != nullptr ? value->as_string() : nullptr;
}

template <typename Node>
const Node* sequence_at(const Node& node, std::string_view key) {
  const Node* value = node.get(key);
  // A key whose value is not a sequence is treated the same as a missing key.
  return value != nullptr && value->is_sequence() ? value : nullptr;
}

template <typename Text>
std::string text_or(const Text* text, std::string_view otherwise) {
  return text != nullptr ? std::string(*text) : std::string(otherwise);
}

template <typename Node>
SchemaDocs schema_docs(const Node& root) {
  SchemaDocs docs;
  if (const Node* items = sequence_at(root, "models")) {
    for (const Node& item : yaml_items(*items)) {
      const auto* name = text_at(item, "name");
      if (name == nullptr) continue;
      // Any named entry adds a ModelDoc, even when it has no description or columns.
      SchemaDocs::ModelDoc& doc = docs.models.emplace_back();
      doc.name = *name;
      if (const auto* description = text_at(item, "description")) doc.description = *description;
      if (const Node* columns = sequence_at(item, "columns")) {
        for (const Node& col : yaml_items(*columns)) {
          const auto* column = text_at(col, "name");
          if (column == nullptr) continue;
          // A later entry for a column replaces an earlier one.
          doc.columns.insert_or_assign(
              std::string(*column), ColumnInfo{text_or(text_at(col, "description"), ""), {}, {}});
        }
      }
    }
  }
  if (const Node* items = sequence_at(root, "sources")) {
    for (const Node& item : yaml_items(*items)) {
      const auto* name = text_at(item, "name");
      if (name == nullptr) continue;
      SourceInfo& source = docs.sources.emplace_back();
      source.name = *name;
      if (const Node* tables = sequence_at(item, "tables")) {
        for (const Node& tbl : yaml_items(*tables)) {
          const auto* table = text_at(tbl, "name");
          if (table == nullptr) continue;
          // A later entry for the same table name replaces the earlier one.
          source.tables.insert_or_assign(std::string(*table),
                                         SourceTable{std::string(*table),
                                                     text_or(text_at(tbl, "description"), ""),
                                                     text_or(text_at(tbl, "identifier"), *table),
                                                     {}});
        }
      }
      // These are set only when the value is text; otherwise they keep their default.
      if (const auto* database = text_at(item, "database")) source.database = *database;
      if (const auto* schema = text_at(item, "schema")) source.schema = *schema;
      if (const auto* description = text_at(item, "description")) source.description = *description;
    }
  }
  return docs;
}

}  // namespace

SchemaDocs read_schema_docs(const YamlValue& root) {
  return schema_docs(root);
}

SchemaDocs read_schema_docs(const YamlNode& root) {
  return schema_docs(root);
}

void apply_model_doc(SchemaDocs::ModelDoc&& doc, ModelInfo& model) {
  if (doc.description) model.description = std::move(*doc.description);
  // When the model has no columns yet, the whole map is moved in at once with no per-node work.
  if (model.columns.empty()) {
    model.columns = std::move(doc.columns);
    return;
  }
  while (!doc.columns.empty()) {
    // Each node is extracted from the doc's map. If the model already has that column, the doc's
    // value overwrites it. For example, a model with {id, email} and a doc with {id, name} ends
    // with the doc's id, the new name and the kept email.
    auto [at, inserted, node] = model.columns.insert(doc.columns.extract(doc.columns.begin()));
    if (!inserted) at->second = std::move(node.mapped());
  }
}

}  // namespace vorn
