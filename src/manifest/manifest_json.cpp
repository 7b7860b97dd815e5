/*
 * Turns a TarqManifest into JSON text and back. Writing is a chain of write_* functions, one per
 * record, each opening its object, writing members in a fixed order and closing it; write_manifest
 * drives them and hands the large maps and lists to one RunWriter, which can format slices of them
 * on the worker pool and splice the text back in order. Reading is declarative: each JsonRecord
 * table lists a record's fields, in the order the writer writes them, each marked required or
 * optional, and TestType alone has a hand-written decoder. A required field that the writer stops
 * writing makes saved manifests fail to load.
 */
#include "manifest/manifest_json.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "base/json_reader.hpp"
#include "base/ordered_pipeline.hpp"
#include "base/worker_pool.hpp"
#include "manifest/manifest_file.hpp"

namespace vorn {

// --- writing

namespace {

// Writes `map` as one JSON object: for each entry, in the map's own iteration order, a key and
// then whatever write_entry writes for the value. write_entry must write exactly one value, or the
// object is malformed.
template <typename T, typename F>
void write_map(JsonWriter& w, const NameMap<T>& map, F&& write_entry) {
  w.begin_object();
  for (const auto& [name, entry] : map) {
    w.key(name);
    write_entry(w, entry);
  }
  w.end_object();
}

// Each pair becomes a two-element array, so pairs {a,b} and {c,d} give [["a","b"],["c","d"]].
void write_pairs(JsonWriter& w, const std::vector<TextPair>& pairs) {
  w.begin_array();
  for (const TextPair& p : pairs) write_text_pair(w, p);
  w.end_array();
}

// Keys are written in the map's iteration order, and each value goes through w.value as it is.
void write_json_map(JsonWriter& w, const JsonMap& map) {
  w.begin_object();
  for (const auto& [k, v] : map) {
    w.key(k);
    w.value(v);
  }
  w.end_object();
}

}  // namespace

// A pair is written as a two-element array [first, second], not as an object with named members.
void write_text_pair(JsonWriter& w, const TextPair& pair) {
  w.begin_array();
  w.value(pair.first);
  w.value(pair.second);
  w.end_array();
}

// Every TestType other than Generic is written as "singular". The decoder below also accepts the
// object form {"generic": null}, but the writer only ever produces the plain string.
void write_test_type(JsonWriter& w, TestType type) {
  w.value(type == TestType::Generic ? "generic" : "singular");
}

void write_column_info(JsonWriter& w, const ColumnInfo& c) {
  w.begin_object();
  w.member("description", c.description);
  w.member("tests", c.tests);
  w.member("tags", c.tags);
  w.end_object();
}

void write_columns(JsonWriter& w, const NameMap<ColumnInfo>& columns) {
  write_map(w, columns, write_column_info);
}

void write_depends_on(JsonWriter& w, const DependsOn& d) {
  w.begin_object();
  w.member("models", d.models);
  w.member("sources", d.sources);
  w.member("macros", d.macros);
  w.end_object();
}

// Members are written in the order JsonRecord<ModelInfo> lists them. write_source_pairs and
// write_value_map write their own keys ("sources" and "config"), while columns and depends_on need
// their key written here first.
void write_model_info(JsonWriter& w, const ModelInfo& m) {
  w.begin_object();
  w.member("name", m.name);
  w.member("path", m.path);
  w.member("raw_sql", m.raw_sql);
  w.member("compiled_sql", m.compiled_sql);
  w.member("refs", m.refs);
  write_source_pairs(w, m.sources);
  w.member("vars", m.vars);
  w.member("macros", m.macros);
  write_value_map(w, "config", m.config);
  w.member("tags", m.tags);
  w.member("description", m.description);
  w.key("columns");
  write_columns(w, m.columns);
  w.key("depends_on");
  write_depends_on(w, m.depends_on);
  w.member("database", m.database);
  w.member("schema", m.schema);
  w.member("alias", m.alias);
  w.end_object();
}

void write_source_table(JsonWriter& w, const SourceTable& t) {
  w.begin_object();
  w.member("name", t.name);
  w.member("description", t.description);
  w.member("identifier", t.identifier);
  w.key("columns");
  write_columns(w, t.columns);
  w.end_object();
}

// Tables are a NameMap written as an object keyed by table name, through plain write_map, so they
// are never split into runs.
void write_source_info(JsonWriter& w, const SourceInfo& s) {
  w.begin_object();
  w.member("name", s.name);
  w.member("database", s.database);
  w.member("schema", s.schema);
  w.member("description", s.description);
  w.member("path", s.path);
  w.key("tables");
  write_map(w, s.tables, write_source_table);
  w.end_object();
}

void write_macro_info(JsonWriter& w, const MacroInfo& m) {
  w.begin_object();
  w.member("name", m.name);
  w.member("path", m.path);
  w.member("params", m.params);
  w.member("body", m.body);
  w.member("refs", m.refs);
  write_source_pairs(w, m.sources);
  w.member("calls_macros", m.calls_macros);
  w.end_object();
}

// This also writes the "macros" key, so the caller must already be inside an object.
// write_manifest does not use it; it sends macros through the runs instead.
void write_macros(JsonWriter& w, const NameMap<MacroInfo>& macros) {
  w.key("macros");
  write_map(w, macros, write_macro_info);
}

// This also writes the "sources" key, so callers such as write_model_info must not write that key
// themselves.
void write_source_pairs(JsonWriter& w, const std::vector<TextPair>& pairs) {
  w.key("sources");
  write_pairs(w, pairs);
}

void write_string_list(JsonWriter& w, std::string_view key, const std::vector<std::string>& list) {
  w.key(key);
  w.value(list);
}

void write_value_map(JsonWriter& w, std::string_view key, const JsonMap& map) {
  w.key(key);
  write_json_map(w, map);
}

// An absent source is written as null rather than left out, so the "source" key is always present.
void write_test_target(JsonWriter& w, const TestTarget& t) {
  w.begin_object();
  w.member("model", t.model);
  w.key("source");
  if (t.source)
    write_text_pair(w, *t.source);
  else
    w.null();
  w.member("column", t.column);
  w.end_object();
}

void write_test_metadata(JsonWriter& w, const TestMetadata& m) {
  w.begin_object();
  w.member("test_name", m.test_name);
  write_value_map(w, "config", m.config);
  w.member("description", m.description);
  w.member("tags", m.tags);
  w.end_object();
}

// type, target, test_metadata and depends_on each get their key written here, and each helper then
// writes only the value.
void write_test_info(JsonWriter& w, const TestInfo& t) {
  w.begin_object();
  w.member("name", t.name);
  w.member("path", t.path);
  w.key("type");
  write_test_type(w, t.type);
  w.key("target");
  write_test_target(w, t.target);
  w.key("test_metadata");
  write_test_metadata(w, t.test_metadata);
  w.key("depends_on");
  write_depends_on(w, t.depends_on);
  w.end_object();
}

void write_lineage_node(JsonWriter& w, const LineageNode& n) {
  w.begin_object();
  w.member("type", n.type);
  w.member("name", n.name);
  w.member("data", n.data);
  w.end_object();
}

void write_lineage_edge(JsonWriter& w, const LineageEdge& e) {
  w.begin_object();
  w.member("from", e.from);
  w.member("to", e.to);
  w.member("type", e.type);
  w.end_object();
}

void write_manifest_stats(JsonWriter& w, const ManifestStats& s) {
  w.begin_object();
  w.member("total_models", s.total_models);
  w.member("total_sources", s.total_sources);
  w.member("total_macros", s.total_macros);
  w.member("total_tests", s.total_tests);
  w.member("processing_time_ms", s.processing_time_ms);
  w.end_object();
}

namespace {

// Writes the elements of large maps and lists in runs on the worker pool
// (see ManifestWriteOptions); its buffers, one per slot of the window, are
// reused from one map to the next.
class RunWriter {
 public:
  // min_entries_ is clamped to at least 1, so an empty map or list never takes the parallel path.
  // That path needs at least one run for its closing set_place to be right.
  explicit RunWriter(const ManifestWriteOptions& options)
      : options_(options), min_entries_(std::max<std::size_t>(options.min_entries, 1)) {}

  // Writes the elements of `items` into the container that `w` has just
  // opened, with `write_one(writer, element)`; `weigh(element)` guesses
  // the bytes of an element's text, to cut runs of about `run_bytes`.
  template <typename Items, typename Weigh, typename WriteOne>
  void write(JsonWriter& w, const Items& items, Weigh weigh, WriteOne write_one) {
    // The checks short-circuit: window() is only consulted, and the window only settled, once
    // parallel writing is on and a map is large enough. Otherwise elements go straight into w.
    if (!options_.parallel || items.size() < min_entries_ || window() == 0) {
      for (const auto& item : items) write_one(w, item);
      return;
    }
    // After a failed write the rest of the text is dropped anyway.
    if (w.failed()) return;
    // Slots are made once, on the first parallel map, with w's style at that moment, and are kept
    // for every later map this RunWriter writes.
    if (slots_.empty()) {
      slots_.reserve(*window_);
      for (std::size_t i = 0; i < *window_; ++i) slots_.emplace_back(w.place().style);
    }
    // The first run continues the open container as it is; later runs
    // follow elements, so they start with a separator.
    const JsonWriter::Place first = w.place();
    // `later` has the last entry of its open list set to 1, which marks the innermost container as
    // already holding an element; a run placed with it therefore starts with a separator.
    JsonWriter::Place later = first;
    later.open.back() = 1;

    using It = typename Items::const_iterator;
    // There is one run per slot. The cutting step records the range a slot must format, and the
    // formatting step reads it back by the same slot number.
    std::vector<std::pair<It, It>> runs(*window_);
    It cursor = items.begin();
    const std::size_t run_bytes = options_.run_bytes;
    run_ordered_pipeline(
        *window_,
        [&](std::size_t, std::size_t slot) {
          if (cursor == items.end()) return false;
          const It begin = cursor;
          std::size_t bytes = 0;
          // The do-while takes at least one element even if run_bytes is 0. For example, with
          // run_bytes 4096 and elements weighing 1500 each, a run takes three (1500, 3000, 4500),
          // because the check comes after adding; an element weighing 10000 forms a run on its
          // own.
          do {
            bytes += weigh(*cursor);
            ++cursor;
          } while (cursor != items.end() && bytes < run_bytes);
          runs[slot] = {begin, cursor};
          return true;
        },
        [&](std::size_t index, std::size_t slot) {
          // A buffer that one huge run made large is not kept for the rest.
          Slot& s = slots_[slot];
          // 4 * kRunRoom is 512 KiB. A slot whose last run was bigger than that gets a fresh
          // writer with the 128 KiB starting room, so that one outlier does not keep a large
          // buffer for the remaining maps.
          if (s.size > 4 * kRunRoom) s.text = JsonWriter(first.style, kRunRoom);
          JsonWriter& part = s.text;
          // Only run 0 is placed with `first`; every other run starts with `later`, and so with a
          // separator after the preceding run's last element.
          part.clear();
          part.set_place(index == 0 ? first : later);
          const auto [begin, end] = runs[slot];
          for (It it = begin; it != end; ++it) write_one(part, *it);
          // The size is kept for the check above on this slot's next use.
          s.size = part.view().size();
        },
        [&](std::size_t, std::size_t slot) { return w.write_fragment(slots_[slot].text.view()); });
    // This leaves w placed as if it had written the elements itself, with its container marked
    // non-empty, so the caller's closing end_object or end_array follows correctly.
    w.set_place(later);
  }

 private:
  // 128 KiB: the starting room of each slot's writer, and the unit of the reset threshold above.
  static constexpr std::size_t kRunRoom = std::size_t{128} << 10;

  // The window, settled on the first large map (so that small manifests
  // leave the pool alone); 0 with a pool of one thread: all on the caller.
  std::size_t window() {
    // The window is settled once and cached. For example, a pool of 8 threads with options.window
    // 0 gives 16 slots; a pool of 1 gives 0, and every map is then written on the caller.
    if (!window_) {
      const std::size_t threads = WorkerPool::global().size();
      window_ = threads < 2 ? 0 : options_.window != 0 ? options_.window : 2 * threads;
    }
    return *window_;
  }

  ManifestWriteOptions options_;
  std::size_t min_entries_;
  // This is empty until the first large map and then holds the window for all later maps.
  std::optional<std::size_t> window_;
  // Each on cache lines of its own: producers write their slot's writer
  // byte by byte, side by side.
  struct alignas(64) Slot {
    explicit Slot(JsonWriter::Style style) : text(style, kRunRoom) {}
    JsonWriter text;
    std::size_t size = 0;  // of the last run
  };
  // Sized to the window once and never shrunk; it is indexed by the slot number the pipeline
  // passes to each step.
  std::vector<Slot> slots_;
};

// Guessed text sizes of the elements, for cutting runs: only what is
// cheap to read next to the map's own node.
std::size_t weigh_model(const std::pair<const std::string, ModelInfo>& e) {
  // For example, a model with 2000 bytes of raw SQL, 3000 of compiled SQL, a 100-byte description
  // and 5 columns weighs 1024 + 2000 + 3000 + 100 + 800 = 6924.
  const ModelInfo& m = e.second;
  return 1024 + m.raw_sql.size() + m.compiled_sql.size() + m.description.size() +
         160 * m.columns.size();
}
std::size_t weigh_source(const std::pair<const std::string, SourceInfo>& e) {
  // Only the table count is read: each table is guessed at 384 bytes, whatever its columns.
  return 512 + 384 * e.second.tables.size();
}
std::size_t weigh_macro(const std::pair<const std::string, MacroInfo>& e) {
  return 512 + e.second.body.size();
}
// Tests, lineage nodes and edges get fixed guesses, so their runs are cut by count alone.
std::size_t weigh_test(const std::pair<const std::string, TestInfo>&) {
  return 640;
}
std::size_t weigh_node(const std::pair<const std::string, LineageNode>&) {
  return 192;
}
std::size_t weigh_edge(const LineageEdge&) {
  return 160;
}
std::size_t weigh_hash(const std::pair<const std::string, std::string>& e) {
  // The guess is the key and value lengths plus a fixed 16.
  return 16 + e.first.size() + e.second.size();
}

// Like write_map, but the object's entries go through the RunWriter. write_entry receives either w
// or a slot's writer, so it must write only through the writer it is given.
template <typename T, typename F>
void write_map_in_runs(RunWriter& runs, JsonWriter& w, const NameMap<T>& map,
                       std::size_t (*weigh)(const std::pair<const std::string, T>&),
                       F&& write_entry) {
  w.begin_object();
  // Each element's key and value are written through `to`, which may be a slot's writer rather
  // than w.
  runs.write(w, map, weigh, [&](JsonWriter& to, const std::pair<const std::string, T>& e) {
    to.key(e.first);
    write_entry(to, e.second);
  });
  w.end_object();
}

}  // namespace

// Uses the default ManifestWriteOptions; whether runs are used then depends on those defaults.
void write_manifest(JsonWriter& w, const TarqManifest& m) {
  write_manifest(w, m, ManifestWriteOptions{});
}

// One RunWriter serves the whole manifest. The window is therefore settled on its first large map,
// and the slots' buffers are reused across models, sources, macros, tests, nodes, edges and
// hashes. Top-level keys follow the order of JsonRecord<TarqManifest>.
void write_manifest(JsonWriter& w, const TarqManifest& m, const ManifestWriteOptions& options) {
  RunWriter runs(options);
  w.begin_object();
  w.member("version", m.version);
  w.member("generated_at", m.generated_at);
  w.member("project_path", m.project_path);
  w.member("project_name", m.project_name);
  w.key("models");
  write_map_in_runs(runs, w, m.models, weigh_model, write_model_info);
  w.key("sources");
  write_map_in_runs(runs, w, m.sources, weigh_source, write_source_info);
  w.key("macros");
  write_map_in_runs(runs, w, m.macros, weigh_macro, write_macro_info);
  w.key("tests");
  write_map_in_runs(runs, w, m.tests, weigh_test, write_test_info);
  // The lineage graph: its nodes by identifier, then its edges, both in
  // runs.
  w.key("lineage");
  w.begin_object();
  w.key("nodes");
  write_map_in_runs(runs, w, m.lineage.nodes, weigh_node, write_lineage_node);
  w.key("edges");
  w.begin_array();
  // Edges are an array with no keys, so runs.write is called directly on the array w has just
  // opened, with each edge written as a plain object.
  runs.write(w, m.lineage.edges, weigh_edge, write_lineage_edge);
  w.end_array();
  w.end_object();
  w.key("stats");
  write_manifest_stats(w, m.stats);
  w.key("file_hashes");
  w.begin_object();
  // Each entry becomes a key with its string value, written in runs like the maps above.
  runs.write(w, m.file_hashes, weigh_hash,
             [](JsonWriter& to, const std::pair<const std::string, std::string>& e) {
               to.member(e.first, e.second);
             });
  w.end_object();
  w.end_object();
}

// --- reading: one table per record, fields in declaration order

template <>
struct JsonRecord<ColumnInfo> {
  // The table gives the record's name, then each member pointer with its JSON key and whether the
  // key must be present. The template count is the number of entries.
  static constexpr JsonRecordDesc<ColumnInfo, 3> desc{
      "struct ColumnInfo",
      {{json_field<&ColumnInfo::description>("description", kOptional),
        json_field<&ColumnInfo::tests>("tests", kOptional),
        json_field<&ColumnInfo::tags>("tags", kOptional)}}};
};

template <>
struct JsonRecord<DependsOn> {
  static constexpr JsonRecordDesc<DependsOn, 3> desc{
      "struct DependsOn",
      {{json_field<&DependsOn::models>("models", kOptional),
        json_field<&DependsOn::sources>("sources", kOptional),
        json_field<&DependsOn::macros>("macros", kOptional)}}};
};

template <>
struct JsonRecord<ModelInfo> {
  // The 16 fields are in the writer's order. Only name, path and raw_sql must be present, so a
  // model object with just those three decodes.
  static constexpr JsonRecordDesc<ModelInfo, 16> desc{
      "struct ModelInfo",
      {{json_field<&ModelInfo::name>("name", kRequired),
        json_field<&ModelInfo::path>("path", kRequired),
        json_field<&ModelInfo::raw_sql>("raw_sql", kRequired),
        json_field<&ModelInfo::compiled_sql>("compiled_sql", kOptional),
        json_field<&ModelInfo::refs>("refs", kOptional),
        json_field<&ModelInfo::sources>("sources", kOptional),
        json_field<&ModelInfo::vars>("vars", kOptional),
        json_field<&ModelInfo::macros>("macros", kOptional),
        json_field<&ModelInfo::config>("config", kOptional),
        json_field<&ModelInfo::tags>("tags", kOptional),
        json_field<&ModelInfo::description>("description", kOptional),
        json_field<&ModelInfo::columns>("columns", kOptional),
        json_field<&ModelInfo::depends_on>("depends_on", kOptional),
        json_field<&ModelInfo::database>("database", kOptional),
        json_field<&ModelInfo::schema>("schema", kOptional),
        json_field<&ModelInfo::alias>("alias", kOptional)}}};
};

template <>
struct JsonRecord<SourceTable> {
  static constexpr JsonRecordDesc<SourceTable, 4> desc{
      "struct SourceTable",
      {{json_field<&SourceTable::name>("name", kRequired),
        json_field<&SourceTable::description>("description", kOptional),
        json_field<&SourceTable::identifier>("identifier", kOptional),
        json_field<&SourceTable::columns>("columns", kOptional)}}};
};

template <>
struct JsonRecord<SourceInfo> {
  // tables is required, while every other field except name is optional; a source object without
  // tables fails to decode.
  static constexpr JsonRecordDesc<SourceInfo, 6> desc{
      "struct SourceInfo",
      {{json_field<&SourceInfo::name>("name", kRequired),
        json_field<&SourceInfo::database>("database", kOptional),
        json_field<&SourceInfo::schema>("schema", kOptional),
        json_field<&SourceInfo::description>("description", kOptional),
        json_field<&SourceInfo::path>("path", kOptional),
        json_field<&SourceInfo::tables>("tables", kRequired)}}};
};

template <>
struct JsonRecord<MacroInfo> {
  static constexpr JsonRecordDesc<MacroInfo, 7> desc{
      "struct MacroInfo",
      {{json_field<&MacroInfo::name>("name", kRequired),
        json_field<&MacroInfo::path>("path", kRequired),
        json_field<&MacroInfo::params>("params", kOptional),
        json_field<&MacroInfo::body>("body", kOptional),
        json_field<&MacroInfo::refs>("refs", kOptional),
        json_field<&MacroInfo::sources>("sources", kOptional),
        json_field<&MacroInfo::calls_macros>("calls_macros", kOptional)}}};
};

// A test kind: "generic" or "singular", or the object {"generic": null} /
// {"singular": null}.
template <>
struct JsonDecoder<TestType> {
  static constexpr std::string_view kExpected = "`generic` or `singular`";

  // Sets `out` for a known name; otherwise it reports an error at `stop`. The name is escaped as a
  // JSON string and its surrounding quotes dropped, so a quote inside it shows as \" between the
  // backticks.
  static bool by_name(JsonReader& r, std::string_view name, TestType& out, const char* stop) {
    if (name == "generic") {
      out = TestType::Generic;
    } else if (name == "singular") {
      out = TestType::Singular;
    } else {
      std::string shown;
      append_json_string(shown, name);
      // Shown as written between the backticks, without the quotes.
      shown = shown.substr(1, shown.size() - 2);
      return r.error_at(fmt::format("unknown variant `{}`, expected {}", shown, kExpected), stop);
    }
    return true;
  }

  static bool read(JsonReader& r, JsonReader::Value& v, TestType& out) {
    simdjson::ondemand::json_type type;
    if (auto e = v.type().get(type)) return r.syntax_error(e);
    if (type == simdjson::ondemand::json_type::string) {
      std::string name;
      if (!r.read_string(v, name)) return false;
      // After read_string, the error position is just past the string token.
      return by_name(r, name, out, r.after_last_token());
    }
    // Anything that is neither a string nor an object (a number, array, bool or null) is a type
    // error.
    if (type != simdjson::ondemand::json_type::object) {
      return r.type_error(v, "variant identifier");
    }
    // The object's start is passed to enter, which is paired with r.leave() once all members are
    // read.
    const char* at = r.token_start(v);
    if (!r.enter(at, true)) return false;
    simdjson::ondemand::object object;
    if (auto e = v.get_object().get(object)) return r.syntax_error(e);
    std::size_t members = 0;
    for (auto member : object) {
      simdjson::ondemand::field field;
      if (auto e = std::move(member).get(field)) return r.syntax_error(e);
      std::string_view key;
      const char* key_end;
      if (!r.key(field, key, key_end)) return false;
      // `members` counts the keys seen, and the second key fails at its end. For example,
      // {"generic": null, "singular": null} reports invalid length 2, and any later keys are never
      // reached. An unknown first key fails earlier, in by_name.
      if (members++ == 1) {
        return r.error_at("invalid length 2, expected a map with a single key", key_end);
      }
      if (!by_name(r, std::string(key), out, key_end)) return false;
      bool null = false;
      if (auto e = field.value().is_null().get(null)) return r.syntax_error(e);
      // The value must be null: {"generic": null} gives Generic, while {"generic": 1} is a type
      // error naming a unit variant.
      if (!null) return r.type_error(field.value(), "unit variant");
    }
    r.leave();
    // {} has no member to decode, so the error is placed after its closing brace.
    if (members == 0) {
      return r.error_at("invalid length 0, expected a map with a single key", r.after_last_token());
    }
    return true;
  }
};

template <>
struct JsonRecord<TestTarget> {
  static constexpr JsonRecordDesc<TestTarget, 3> desc{
      "struct TestTarget",
      {{json_field<&TestTarget::model>("model", kOptional),
        json_field<&TestTarget::source>("source", kOptional),
        json_field<&TestTarget::column>("column", kOptional)}}};
};

template <>
struct JsonRecord<TestMetadata> {
  static constexpr JsonRecordDesc<TestMetadata, 4> desc{
      "struct TestMetadata",
      {{json_field<&TestMetadata::test_name>("test_name", kOptional),
        json_field<&TestMetadata::config>("config", kOptional),
        json_field<&TestMetadata::description>("description", kOptional),
        json_field<&TestMetadata::tags>("tags", kOptional)}}};
};

template <>
struct JsonRecord<TestInfo> {
  // type is required, unlike target, test_metadata and depends_on, which may be absent.
  static constexpr JsonRecordDesc<TestInfo, 6> desc{
      "struct TestInfo",
      {{json_field<&TestInfo::name>("name", kRequired),
        json_field<&TestInfo::path>("path", kRequired),
        json_field<&TestInfo::type>("type", kRequired),
        json_field<&TestInfo::target>("target", kOptional),
        json_field<&TestInfo::test_metadata>("test_metadata", kOptional),
        json_field<&TestInfo::depends_on>("depends_on", kOptional)}}};
};

template <>
struct JsonRecord<LineageNode> {
  static constexpr JsonRecordDesc<LineageNode, 3> desc{
      "struct LineageNode",
      {{json_field<&LineageNode::type>("type", kRequired),
        json_field<&LineageNode::name>("name", kRequired),
        json_field<&LineageNode::data>("data", kOptional)}}};
};

template <>
struct JsonRecord<LineageEdge> {
  static constexpr JsonRecordDesc<LineageEdge, 3> desc{
      "struct LineageEdge",
      {{json_field<&LineageEdge::from>("from", kRequired),
        json_field<&LineageEdge::to>("to", kRequired),
        json_field<&LineageEdge::type>("type", kRequired)}}};
};

template <>
struct JsonRecord<LineageGraph> {
  // nodes and edges are both required; write_manifest always writes both, even when they are
  // empty.
  static constexpr JsonRecordDesc<LineageGraph, 2> desc{
      "struct LineageGraph",
      {{json_field<&LineageGraph::nodes>("nodes", kRequired),
        json_field<&LineageGraph::edges>("edges", kRequired)}}};
};

template <>
struct JsonRecord<ManifestStats> {
  // total_tests is the only optional count, while the other totals and processing_time_ms must be
  // present.
  static constexpr JsonRecordDesc<ManifestStats, 5> desc{
      "struct ManifestStats",
      {{json_field<&ManifestStats::total_models>("total_models", kRequired),
        json_field<&ManifestStats::total_sources>("total_sources", kRequired),
        json_field<&ManifestStats::total_macros>("total_macros", kRequired),
        json_field<&ManifestStats::total_tests>("total_tests", kOptional),
        json_field<&ManifestStats::processing_time_ms>("processing_time_ms", kRequired)}}};
};

template <>
struct JsonRecord<TarqManifest> {
  // tests and file_hashes are optional at the top level, so manifests lacking them still load.
  // Every other top-level key that write_manifest writes is required.
  static constexpr JsonRecordDesc<TarqManifest, 11> desc{
      "struct TarqManifest",
      {{json_field<&TarqManifest::version>("version", kRequired),
        json_field<&TarqManifest::generated_at>("generated_at", kRequired),
        json_field<&TarqManifest::project_path>("project_path", kRequired),
        json_field<&TarqManifest::project_name>("project_name", kRequired),
        json_field<&TarqManifest::models>("models", kRequired),
        json_field<&TarqManifest::sources>("sources", kRequired),
        json_field<&TarqManifest::macros>("macros", kRequired),
        json_field<&TarqManifest::tests>("tests", kOptional),
        json_field<&TarqManifest::lineage>("lineage", kRequired),
        json_field<&TarqManifest::stats>("stats", kRequired),
        json_field<&TarqManifest::file_hashes>("file_hashes", kOptional)}}};
};

Result<TarqManifest> manifest_from_json(std::string_view text) {
  // Walks the JsonRecord tables above, from TarqManifest down to each nested record.
  return decode_json<TarqManifest>(text);
}

Result<TarqManifest> manifest_from_padded_json(const std::string& text) {
  // The capacity is passed so the decoder can tell how many spare bytes follow the text. `text`
  // must stay alive and unchanged for the whole call.
  return decode_json_padded<TarqManifest>(text.data(), text.size(), text.capacity());
}

Result<TarqManifest> manifest_from_padded_json(const std::string& text,
                                               const JsonParallelLimits& limits,
                                               JsonParallelReport* report) {
  // Same as above, with `limits` and `report` passed through to decode_json_padded unchanged.
  return decode_json_padded<TarqManifest>(text.data(), text.size(), text.capacity(), limits,
                                          report);
}

}  // namespace vorn
