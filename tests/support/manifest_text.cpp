/*
 * Writes a manifest's whole pretty-printed JSON into one string, with the writer's buffer sized
 * once from an estimate. The estimate walks the models, sources and their tables, macros, tests,
 * lineage nodes and edges, and file hashes, adding the length of each string and a fixed allowance
 * per field or record. Nested lists, maps, columns and JSON values are sized by small helpers that
 * take the current indentation. An optional field adds nothing when it is empty.
 */
#include "support/manifest_text.hpp"

#include <utility>

#include "base/json_writer.hpp"
#include "manifest/manifest_json.hpp"

namespace vorn {

// --- size estimate: the text of every string, plus the keys, quotes and
// indentation around them (a generous constant per field).

namespace {

// A list costs 8, plus, per item, its text, the indent and 6. For example, ["ab","c"] at indent 8
// gives 8 + (2+8+6) + (1+8+6) = 39.
std::size_t list_size(const std::vector<std::string>& list, std::size_t indent) {
  std::size_t n = 8;
  for (const std::string& s : list) n += s.size() + indent + 6;
  return n;
}

// A string costs its text plus 8. Arrays and objects recurse with the indent raised by 2 per
// level, and an object entry also adds its key and 8. Any other kind of value is counted as a flat
// 32.
std::size_t json_size(const JsonValue& v, std::size_t indent) {
  if (const auto* s = v.as_string()) return s->size() + 8;
  if (const auto* a = v.as_array()) {
    std::size_t n = 8;
    for (const JsonValue& e : *a) n += json_size(e, indent + 2) + indent + 4;
    return n;
  }
  if (const auto* o = v.as_object()) {
    std::size_t n = 8;
    for (const auto& [k, e] : *o) n += k.size() + json_size(e, indent + 2) + indent + 8;
    return n;
  }
  return 32;
}

std::size_t map_size(const JsonMap& map, std::size_t indent) {
  std::size_t n = 8;
  for (const auto& [k, v] : map) n += k.size() + json_size(v, indent + 2) + indent + 8;
  return n;
}

// Each column adds its name, its description, its tests and tags as lists four deeper, six lines'
// worth of indentation, and 80.
std::size_t columns_size(const NameMap<ColumnInfo>& columns, std::size_t indent) {
  std::size_t n = 8;
  for (const auto& [k, c] : columns) {
    n += k.size() + c.description.size() + list_size(c.tests, indent + 4) +
         list_size(c.tags, indent + 4) + 6 * indent + 80;
  }
  return n;
}

std::size_t pairs_size(const std::vector<TextPair>& pairs, std::size_t indent) {
  std::size_t n = 8;
  for (const auto& [a, b] : pairs) n += a.size() + b.size() + 3 * indent + 24;
  return n;
}

std::size_t depends_size(const DependsOn& d, std::size_t indent) {
  return list_size(d.models, indent) + list_size(d.sources, indent) + list_size(d.macros, indent) +
         3 * indent + 60;
}

}  // namespace

// The 512 covers the top-level keys around the version, project path and name. Each record kind
// then adds its own fixed constant, from 150 for a source table to 520 for a test.
std::size_t estimate_manifest_size(const TarqManifest& m) {
  std::size_t n = 512 + m.version.size() + m.project_path.size() + m.project_name.size();
  for (const auto& [k, x] : m.models) {
    n += k.size() + x.name.size() + x.path.size() + x.raw_sql.size() + x.compiled_sql.size() +
         x.description.size() + x.database.size() + x.schema.size() + x.alias.size() +
         list_size(x.refs, 8) + pairs_size(x.sources, 8) + list_size(x.vars, 8) +
         list_size(x.macros, 8) + map_size(x.config, 6) + list_size(x.tags, 8) +
         columns_size(x.columns, 8) + depends_size(x.depends_on, 8) + 400;
  }
  for (const auto& [k, s] : m.sources) {
    n += k.size() + s.name.size() + s.description.size() + s.path.size() + 200 +
         (s.database ? s.database->size() : 0) + (s.schema ? s.schema->size() : 0);
    for (const auto& [tk, t] : s.tables) {
      n += tk.size() + t.name.size() + t.description.size() + t.identifier.size() +
           columns_size(t.columns, 10) + 150;
    }
  }
  for (const auto& [k, x] : m.macros) {
    n += k.size() + x.name.size() + x.path.size() + x.params.size() + x.body.size() +
         list_size(x.refs, 8) + pairs_size(x.sources, 8) + list_size(x.calls_macros, 8) + 200;
  }
  for (const auto& [k, t] : m.tests) {
    n += k.size() + t.name.size() + t.path.size() + 520 +
         (t.target.model ? t.target.model->size() : 0) +
         (t.target.source ? t.target.source->first.size() + t.target.source->second.size() : 0) +
         (t.target.column ? t.target.column->size() : 0) +
         (t.test_metadata.test_name ? t.test_metadata.test_name->size() : 0) +
         map_size(t.test_metadata.config, 8) + t.test_metadata.description.size() +
         list_size(t.test_metadata.tags, 8) + depends_size(t.depends_on, 8);
  }
  for (const auto& [k, node] : m.lineage.nodes) {
    n += k.size() + node.type.size() + node.name.size() + json_size(node.data, 8) + 80;
  }
  for (const LineageEdge& e : m.lineage.edges) {
    n += e.from.size() + e.to.size() + e.type.size() + 80;
  }
  for (const auto& [k, h] : m.file_hashes) n += k.size() + h.size() + 12;
  return n;
}

std::string manifest_to_json(const TarqManifest& manifest) {
  // The estimate only presizes the buffer. The text itself comes from write_manifest, and if the
  // estimate falls short, the writer's buffer has to grow.
  JsonWriter w(JsonWriter::Style::Pretty, estimate_manifest_size(manifest));
  write_manifest(w, manifest);
  return std::move(w).take();
}

}  // namespace vorn
