#pragma once

// The JSON form of the manifest's records. Each writer writes one value at
// the writer's current place (after a key, or as an array element): records
// as objects with their fields in declaration order, maps as objects, lists
// and pairs as arrays. Other documents (lineage, test lists) reuse them.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json_writer.hpp"
#include "records/records.hpp"

namespace vorn {

// How write_manifest writes its large maps and lists (models, tests,
// lineage nodes, ...): one with at least `min_entries` entries is cut into
// runs of about `run_bytes` bytes of text (guessed from the entries), which
// the worker pool writes in parallel while the runs before them are passed
// on to `w`, in order. At most `window` runs (0: twice the pool's threads)
// are held at a time, in buffers reused from run to run, so a streaming
// writer needs about window * (run_bytes + the largest entry) besides its
// own buffer. The text is the same either way; without `parallel`, or with
// a pool of one thread, all of it is written on the calling thread.
// Runs of 64 KB save as fast as runs of 256 KB did and hold 3 to 5 MB less
// at the save's peak (10,000 models, 8 threads).
struct ManifestWriteOptions {
  bool parallel = true;
  std::size_t min_entries = 512;
  std::size_t run_bytes = std::size_t{64} << 10;
  std::size_t window = 0;
};

// Record values.
void write_manifest(JsonWriter& w, const TarqManifest& manifest);
void write_manifest(JsonWriter& w, const TarqManifest& manifest,
                    const ManifestWriteOptions& options);
void write_model_info(JsonWriter& w, const ModelInfo& model);
void write_column_info(JsonWriter& w, const ColumnInfo& column);
void write_depends_on(JsonWriter& w, const DependsOn& depends_on);
void write_source_info(JsonWriter& w, const SourceInfo& source);
void write_source_table(JsonWriter& w, const SourceTable& table);
void write_macro_info(JsonWriter& w, const MacroInfo& macro);
void write_test_info(JsonWriter& w, const TestInfo& test);
void write_test_target(JsonWriter& w, const TestTarget& target);
void write_test_metadata(JsonWriter& w, const TestMetadata& metadata);
void write_lineage_node(JsonWriter& w, const LineageNode& node);
void write_lineage_edge(JsonWriter& w, const LineageEdge& edge);
void write_manifest_stats(JsonWriter& w, const ManifestStats& stats);

// "generic" or "singular".
void write_test_type(JsonWriter& w, TestType type);
// [source name, table name].
void write_text_pair(JsonWriter& w, const TextPair& pair);

// A map from column name to ColumnInfo, as the value of a key the caller
// has written; {} when empty.
void write_columns(JsonWriter& w, const NameMap<ColumnInfo>& columns);

// The member "macros": one member per macro, in map order.
void write_macros(JsonWriter& w, const NameMap<MacroInfo>& macros);

// The member "sources": an array of [source, table] arrays.
void write_source_pairs(JsonWriter& w, const std::vector<TextPair>& pairs);

// The member `key` holding an array of strings.
void write_string_list(JsonWriter& w, std::string_view key, const std::vector<std::string>& list);

// The member `key` holding an object of JSON values, in map order.
void write_value_map(JsonWriter& w, std::string_view key, const JsonMap& map);

// --- reading

struct JsonParallelLimits;
struct JsonParallelReport;

// As manifest_from_padded_json (manifest_file.hpp), with the limits of the
// parallel decoding given and what it did reported (for tests).
Result<TarqManifest> manifest_from_padded_json(const std::string& text,
                                               const JsonParallelLimits& limits,
                                               JsonParallelReport* report);

}  // namespace vorn
