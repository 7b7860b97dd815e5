/*
 * Turns a LineageDocument into pretty JSON text through one JsonWriter. The root object is written
 * in a fixed order: names, target model, upstream and downstream layers, yml files, macros, and
 * statistics last. The target and each layer model share the members from "config" on through
 * write_model_tail. Absent or empty optional parts are skipped rather than written as null. Each
 * function closes every object and array it opens, so the writer's nesting stays balanced across
 * calls.
 */
#include "lineage/document.hpp"

#include "base/json_writer.hpp"
#include "manifest/manifest_json.hpp"

namespace vorn {

namespace {

// Always writes the object with its four lists in this fixed order, whatever they hold.
void write_dependencies(JsonWriter& w, const ModelDependencies& deps) {
  w.key("dependencies");
  w.begin_object();
  write_string_list(w, "refs", deps.refs);
  write_source_pairs(w, deps.sources);
  write_string_list(w, "macros", deps.macros);
  write_string_list(w, "vars", deps.vars);
  w.end_object();
}

void write_column_lineage(JsonWriter& w, const std::vector<ColumnLineageEntry>& entries) {
  w.key("column_lineage");
  w.begin_array();
  for (const ColumnLineageEntry& entry : entries) {
    w.begin_object();
    w.member("output_column", entry.output_column);
    w.key("source_columns");
    w.begin_array();
    for (const SourceColumnRef& ref : entry.source_columns) {
      w.begin_object();
      // A source column with no model gets no "model" key at all, so readers must treat the key as
      // optional.
      if (ref.model) w.member("model", *ref.model);
      w.member("column", ref.column);
      w.end_object();
    }
    w.end_array();
    // The expression follows "source_columns" only when one was recorded.
    if (entry.expression) w.member("expression", *entry.expression);
    w.end_object();
  }
  w.end_array();
}

// The members a target model and a layer model share, from "config" on.
void write_model_tail(JsonWriter& w, const JsonMap& config, const ModelDependencies& deps,
                      const std::optional<NameMap<ColumnInfo>>& columns,
                      const std::optional<std::vector<ColumnLineageEntry>>& column_lineage) {
  write_value_map(w, "config", config);
  write_dependencies(w, deps);
  // The check is on the optional, not on its size: a model with columns switched on but no
  // documented columns would still get a "columns" key.
  if (columns) {
    w.key("columns");
    write_columns(w, *columns);
  }
  // An engaged but empty list still writes "column_lineage": [].
  if (column_lineage) write_column_lineage(w, *column_lineage);
}

void write_target(JsonWriter& w, const LineageTarget& target) {
  w.key("target_model");
  w.begin_object();
  w.member("name", target.name);
  w.member("path", target.path);
  w.member("sql_content", target.sql_content);
  // The target always has "sql_content", even an empty one; a layer model has it only when it was
  // filled.
  write_model_tail(w, target.config, target.dependencies, target.columns, target.column_lineage);
  w.end_object();
}

void write_layer_model(JsonWriter& w, const LayerModel& model) {
  w.begin_object();
  w.member("name", model.name);
  w.member("path", model.path);
  if (model.sql_content) w.member("sql_content", *model.sql_content);
  write_model_tail(w, model.config, model.dependencies, model.columns, model.column_lineage);
  w.end_object();
}

void write_layer_source(JsonWriter& w, const LayerSource& source) {
  w.begin_object();
  w.member("source_name", source.source_name);
  w.member("table_name", source.table_name);
  if (source.database) w.member("database", *source.database);
  if (source.schema) w.member("schema", *source.schema);
  // Database and schema are left out when unset, and the description is left out when it is the
  // empty string.
  if (!source.description.empty()) w.member("description", source.description);
  w.end_object();
}

void write_layers(JsonWriter& w, std::string_view key, const std::vector<LineageLayer>& layers) {
  // A direction with no layers writes no key, so a model with no ancestors has no
  // "upstream_layers" member.
  if (layers.empty()) return;
  w.key(key);
  w.begin_array();
  for (const LineageLayer& layer : layers) {
    w.begin_object();
    // Depth keeps its sign: negative in upstream layers, positive downstream.
    w.member("depth", static_cast<std::int64_t>(layer.depth));
    w.member("layer_type", layer.layer_type);
    // Empty lists are skipped, so a source layer shows only "sources" and a model layer only
    // "models".
    if (!layer.models.empty()) {
      w.key("models");
      w.begin_array();
      for (const LayerModel& model : layer.models) write_layer_model(w, model);
      w.end_array();
    }
    if (!layer.sources.empty()) {
      w.key("sources");
      w.begin_array();
      for (const LayerSource& source : layer.sources) write_layer_source(w, source);
      w.end_array();
    }
    w.end_object();
  }
  w.end_array();
}

void write_statistics(JsonWriter& w, const LineageStatistics& s) {
  w.key("statistics");
  w.begin_object();
  w.member("total_upstream_models", s.total_upstream_models);
  w.member("total_upstream_sources", s.total_upstream_sources);
  w.member("total_downstream_models", s.total_downstream_models);
  w.member("max_upstream_depth", s.max_upstream_depth);
  w.member("max_downstream_depth", s.max_downstream_depth);
  w.member("total_yml_files", s.total_yml_files);
  w.member("total_macros", s.total_macros);
  w.end_object();
}

}  // namespace

std::string write_lineage_document_json(const LineageDocument& document) {
  JsonWriter w(JsonWriter::Style::Pretty);
  w.begin_object();
  w.member("model_name", document.model_name);
  w.member("project_name", document.project_name);
  write_target(w, document.target_model);
  write_layers(w, "upstream_layers", document.upstream_layers);
  write_layers(w, "downstream_layers", document.downstream_layers);
  // Empty yml files and macros leave out their keys; statistics are always written.
  if (!document.yml_files.empty()) write_value_map(w, "yml_files", document.yml_files);
  if (!document.macros.empty()) write_macros(w, document.macros);
  write_statistics(w, document.statistics);
  w.end_object();
  // The writer is moved from, so its text is handed over and the writer must not be used again.
  return std::move(w).take();
}

}  // namespace vorn
