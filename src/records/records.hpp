#pragma once

// The manifest's records. The order of the fields of every record is the
// order of the keys in target/vorn_manifest.json and the order of the
// elements of a record read in array form: it is part of the file format.
//
// Maps are ordered by the byte order of their keys, so every walk over them
// (the saved file, the lineage edges, listings) is the same from run to run.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_value.hpp"

namespace vorn {

template <typename T>
using NameMap = std::map<std::string, T, std::less<>>;

using TextPair = std::pair<std::string, std::string>;  // (source name, table name)
using JsonMap = NameMap<JsonValue>;

struct ColumnInfo {
  std::string description;
  std::vector<std::string> tests;
  std::vector<std::string> tags;
  bool operator==(const ColumnInfo&) const = default;
};

struct DependsOn {
  std::vector<std::string> models;
  std::vector<std::string> sources;
  std::vector<std::string> macros;
  bool operator==(const DependsOn&) const = default;
};

struct ModelInfo {
  std::string name;
  std::string path;
  std::string raw_sql;
  std::string compiled_sql;
  std::vector<std::string> refs;
  std::vector<TextPair> sources;
  std::vector<std::string> vars;
  std::vector<std::string> macros;
  JsonMap config;
  std::vector<std::string> tags;
  std::string description;
  NameMap<ColumnInfo> columns;
  DependsOn depends_on;
  std::string database;
  std::string schema;
  std::string alias;
  bool operator==(const ModelInfo&) const = default;
};

struct SourceTable {
  std::string name;
  std::string description;
  std::string identifier;
  NameMap<ColumnInfo> columns;
  bool operator==(const SourceTable&) const = default;
};

struct SourceInfo {
  std::string name;
  std::optional<std::string> database;
  std::optional<std::string> schema;
  std::string description;
  std::string path;
  NameMap<SourceTable> tables;
  bool operator==(const SourceInfo&) const = default;
};

struct MacroInfo {
  std::string name;
  std::string path;
  std::string params;
  std::string body;
  std::vector<std::string> refs;
  std::vector<TextPair> sources;
  std::vector<std::string> calls_macros;
  bool operator==(const MacroInfo&) const = default;
};

enum class TestType { Generic, Singular };

// "Generic" or "Singular".
std::string_view format_test_type(TestType type);

struct TestTarget {
  std::optional<std::string> model;
  std::optional<TextPair> source;
  std::optional<std::string> column;
  bool operator==(const TestTarget&) const = default;
};

struct TestMetadata {
  std::optional<std::string> test_name;
  JsonMap config;
  std::string description;
  std::vector<std::string> tags;
  bool operator==(const TestMetadata&) const = default;
};

inline TestMetadata default_test_metadata() {
  return {};
}

struct TestInfo {
  std::string name;
  std::string path;
  TestType type = TestType::Generic;
  TestTarget target;
  TestMetadata test_metadata;
  DependsOn depends_on;
  bool operator==(const TestInfo&) const = default;
};

struct LineageNode {
  std::string type;
  std::string name;
  JsonValue data;
  bool operator==(const LineageNode&) const = default;
};

struct LineageEdge {
  std::string from;
  std::string to;
  std::string type;
  bool operator==(const LineageEdge&) const = default;
};

struct LineageGraph {
  NameMap<LineageNode> nodes;
  std::vector<LineageEdge> edges;
  bool operator==(const LineageGraph&) const = default;
};

struct ManifestStats {
  std::uint64_t total_models = 0;
  std::uint64_t total_sources = 0;
  std::uint64_t total_macros = 0;
  std::uint64_t total_tests = 0;
  unsigned __int128 processing_time_ms = 0;
  bool operator==(const ManifestStats&) const = default;
};

struct TarqManifest {
  std::string version;
  std::uint64_t generated_at = 0;
  std::string project_path;
  std::string project_name;
  NameMap<ModelInfo> models;
  NameMap<SourceInfo> sources;
  NameMap<MacroInfo> macros;
  NameMap<TestInfo> tests;
  LineageGraph lineage;
  ManifestStats stats;
  NameMap<std::string> file_hashes;
  bool operator==(const TarqManifest&) const = default;
};

// Node identifiers ("model.{project}.{model}" and so on); no part is escaped.
std::string model_node_id(std::string_view project, std::string_view model);
std::string source_node_id(std::string_view project, std::string_view source,
                           std::string_view table);
std::string macro_node_id(std::string_view project, std::string_view macro);

// The model name of "model.{project}.{name}" for this project (the name may
// hold dots); nullopt for any other identifier. Taken apart rather than
// built, so that a walk over many identifiers allocates nothing.
std::optional<std::string_view> model_name_of_id(std::string_view id, std::string_view project);

// The source and table of "source.{project}.{source}.{table}": the third and
// fourth dot-separated pieces (later ones ignored); nullopt for other
// identifiers and for fewer than four pieces.
std::optional<std::pair<std::string_view, std::string_view>> source_table_of_id(
    std::string_view id);

// The lineage nodes of a model (data {"path"}) and of a source table (data
// {"source", "table"}).
LineageNode model_lineage_node(std::string_view model, std::string_view path);
LineageNode source_lineage_node(std::string_view source, std::string_view table);

// Test identifiers, joined with "_"; `column` empty means a test on the model
// or table itself.
std::string singular_test_id(std::string_view project, std::string_view file_stem);
std::string model_test_id(std::string_view project, std::string_view model,
                          const std::optional<std::string>& column, std::string_view test);
std::string source_test_id(std::string_view project, std::string_view source,
                           std::string_view table, const std::optional<std::string>& column,
                           std::string_view test);

}  // namespace vorn
