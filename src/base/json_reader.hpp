#pragma once

// Decoding JSON text straight into records, in one pass over simdjson's
// on-demand parser, without building a generic tree on the way.
//
// Every decodable type has a `JsonDecoder<T>` with
//   static bool read(JsonReader&, JsonReader::Value&, T&);
// which returns false after recording the error in the reader. Texts,
// integers, booleans, JSON values, optionals, lists, pairs and maps keyed by
// text come ready-made. A record is declared once as a table of its fields
// in declaration order (key, required or not, member):
//
//   template <>
//   struct JsonRecord<LineageEdge> {
//     static constexpr JsonRecordDesc<LineageEdge, 3> desc{
//         "struct LineageEdge",
//         {{json_field<&LineageEdge::from>("from", kRequired),
//           json_field<&LineageEdge::to>("to", kRequired),
//           json_field<&LineageEdge::type>("type", kRequired)}}};
//   };
//
// and is then read from a JSON object (keys in any order, unknown keys
// skipped, a key twice is an error, a missing required key is an error, the
// others keep their defaults) or from a JSON array of the field values in
// declaration order. Every error message ends with " at line L column C".

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <simdjson.h>

#include "base/error.hpp"
#include "base/file.hpp"
#include "base/json_syntax.hpp"
#include "base/json_value.hpp"

namespace vorn {

// When a document is decoded in parallel: its size, the size of a map of
// records worth spreading over threads, and the size of the runs of entries
// handed to one thread at a time. Tests lower them to reach run boundaries
// with small texts.
struct JsonParallelLimits {
  std::size_t document_bytes = std::size_t{4} << 20;
  std::size_t map_bytes = std::size_t{512} << 10;
  std::size_t run_bytes = std::size_t{256} << 10;
};

// What a parallel decode did, for tests.
struct JsonParallelReport {
  std::size_t maps = 0;  // maps decoded in runs
  std::size_t runs = 0;
  bool fell_back = false;  // an error sent the document through the sequential reader
};

// One entry of a map being decoded in runs: its key, unescaped, and the text
// of its value.
struct JsonMapEntry {
  std::string_view key;
  const char* begin;
  const char* end;
};

class JsonReader;
struct JsonMapRun;

// How the entries of one map are decoded and put into place, for a map
// decoded in runs: `decode` runs on any thread with a reader of its own (see
// JsonReader::start_span()) and leaves its result in the run; `merge` moves
// that result into `target`, run after run in document order.
struct JsonMapJob {
  void* target;
  bool (*decode)(JsonReader& span_reader, JsonMapRun& run);
  void (*merge)(void* target, JsonMapRun& run);
  int depth = 0;  // the map's nesting level
};

// Contiguous entries of a map, decoded by one thread.
struct JsonMapRun {
  const JsonMapJob* job;
  std::vector<JsonMapEntry> entries;
  std::shared_ptr<void> result;
  bool done = false;  // decoded (guarded by the queue of runs)
};

enum class JsonMapPlan {
  Sequential,  // the map is small: rewind it and read it in place
  Deferred,    // the map is read; its runs are decoded and merged later
  Failed,      // an error was met (recorded in the reader)
};

class JsonParallelDecode;

class JsonReader {
 public:
  using Value = simdjson::ondemand::value;

  // `data` must be followed by simdjson::SIMDJSON_PADDING readable bytes
  // (`capacity` >= `size` + simdjson::SIMDJSON_PADDING).
  JsonReader(const char* data, std::size_t size, std::size_t capacity);
  JsonReader(const JsonReader&) = delete;
  JsonReader& operator=(const JsonReader&) = delete;

  // --- reporting; each returns false so that a decoder can `return r.x(...)`

  // `message` at the place right after `stop` (the last byte read).
  bool error_at(std::string message, const char* stop);
  // A failure reported by the parser, with its own wording.
  bool syntax_error(simdjson::error_code code);
  // "invalid type: {found}, expected {expected}" for `v`.
  bool type_error(Value& v, std::string_view expected);
  // For an element beyond what a record or a pair holds: "trailing comma"
  // when only the closing bracket follows, else "trailing characters".
  bool extra_element_error();
  // "invalid length {n}, expected {expected}" at the end of the array just read.
  bool length_error(std::size_t n, std::string_view expected);

  bool failed() const { return failed_; }

  // --- nesting

  // Call before reading into an array or object (`at`: its opening
  // bracket); false past the limit.
  bool enter(const char* at, bool object);
  void leave() { --depth_; }

  // --- values shared by decoders

  // The key of `field`, unescaped; `stop` is set after its closing quote.
  bool key(simdjson::ondemand::field& field, std::string_view& key, const char*& stop);
  // Reads and drops `v` (validating it and counting its nesting).
  bool skip(Value& v);
  bool read_value(Value& v, JsonValue& out);
  bool read_string(Value& v, std::string& out);
  bool read_bool(Value& v, bool& out);
  bool read_u64(Value& v, std::uint64_t& out);
  bool read_i64(Value& v, std::int64_t& out);
  bool read_u128(Value& v, unsigned __int128& out);

  // Where the token of `v` starts in the input.
  const char* token_start(Value& v);
  // The pointer just after the last token consumed (the end of the last
  // array or object read, for instance).
  const char* after_last_token();

  // --- top level

  // Starts the document and hands out its top-level value; false with the
  // error recorded when the text holds none (empty, invalid UTF-8, ...).
  bool start(Value& top);
  // After the top-level value: only white space may follow.
  bool finish();
  // The recorded error.
  Error take_error() { return Error(std::move(message_)); }

  // --- parallel mode (see decode_in_parallel()): large maps of records met
  // by this reader are decoded in runs on the worker pool while it reads on.
  // Maps inside lists stay sequential, as list elements move while the list
  // grows.

  JsonParallelDecode* parallel() const { return parallel_; }
  void set_parallel(JsonParallelDecode* parallel) { parallel_ = parallel; }

  // Reads the entries of `object` (just entered) without their values. A
  // small map is left for the caller to rewind; a large one is cut into
  // runs handed to the pool, to be decoded and merged into `job.target` by
  // the time decode_in_parallel() returns.
  JsonMapPlan decode_map_runs(simdjson::ondemand::object& object, const JsonMapJob& job);
  // On a reader made for runs: starts on the value text [begin, end) of an
  // entry, which must be an object or an array.
  bool start_span(const char* begin, const char* end, Value& top);

 private:
  friend class JsonParallelDecode;
  struct SpanTag {};
  // A reader for the values of maps that `parent` reads: positions count
  // from the start of the whole text.
  JsonReader(const JsonReader& parent, SpanTag);

  bool describe(Value& v, std::string& found);
  // Records an end-of-text error when the text from `at` is a literal that
  // the end cuts off or leaves inside an open container.
  bool literal_cut_short(const char* at);
  bool read_integer_token(Value& v, std::string_view expected, bool allow_negative, int bits,
                          unsigned __int128& magnitude, bool& negative);
  const char* current();
  // The text of the string whose contents start at `p`, unescaped; `stop`
  // is set after its closing quote.
  bool unescape(const char* p, std::string& out, const char*& stop);
  bool number_error(const char* stop, const char* message);
  // "{message} at line L column C" for the place right after `stop`.
  std::string positioned(std::string_view message, const char* stop) const;
  // For a document the parser refuses before reading any of it: reads what
  // comes before its first fault instead (see start()).
  bool start_before_fault(Value& top, simdjson::error_code refused);
  // The fault of a document read up to it.
  bool report_fault();

  const char* begin_;   // what the parser reads
  const char* end_;     // end of the caller's text
  const char* origin_;  // start of the caller's text (positions count from it)
  std::size_t capacity_;
  const char* limit_;   // end of the readable bytes after the text
  int base_depth_ = 0;  // a span reader's nesting before its value
  simdjson::ondemand::parser parser_;
  simdjson::ondemand::document doc_;
  bool started_ = false;  // the parser holds the document
  bool span_ = false;     // a reader for runs, whose errors nobody reads
  int depth_ = 0;
  std::array<bool, kJsonMaxDepth> kinds_{};  // per open level: object or array
  bool failed_ = false;
  std::string message_;
  std::string key_buffer_;
  // A copy that the parser reads instead of the text: bracketed for a
  // scalar document (see start()), or cut at the text's first fault (and
  // bracketed too when what comes before the fault is a scalar).
  bool wrapped_ = false;  // the bracketed copy
  std::string wrapped_text_;
  // A document read only up to its first fault (see start_before_fault()):
  // where the copy leaves the text, and the fault's message, which stands
  // for any error found from there on.
  const char* cut_ = nullptr;
  std::string fault_message_;
  const char* text_origin_ = nullptr;  // the caller's text, and the cut in it
  const char* text_end_ = nullptr;
  const char* text_cut_ = nullptr;
  simdjson::ondemand::array wrapped_array_;
  simdjson::ondemand::array_iterator wrapped_it_;
  JsonParallelDecode* parallel_ = nullptr;
};

// Whether the worker pool has more than the calling thread.
bool json_parallel_available();

template <typename T, typename = void>
struct JsonDecoder;  // specialised per decodable type

inline constexpr bool kRequired = true;
inline constexpr bool kOptional = false;

template <typename R>
struct JsonField {
  std::string_view key;
  bool required;
  bool (*read)(JsonReader&, JsonReader::Value&, R&);
};

template <typename R, std::size_t N>
struct JsonRecordDesc {
  static_assert(N <= 32, "fields are tracked in a 32-bit mask");
  std::string_view expecting;  // "struct X": for a value of the wrong type
  std::array<JsonField<R>, N> fields;
  // Whether the array form must hold every field, optional ones included
  // (null for absent), rather than stop after the last required one.
  bool array_holds_every_field = false;

  // "struct X with N elements": for a short array. Derived from N, so the
  // count is stated once, by the table itself.
  std::string expecting_length() const {
    return fmt::format("{} with {} element{}", expecting, N, N == 1 ? "" : "s");
  }
};

// Specialise with `static constexpr JsonRecordDesc<R, N> desc{...};`.
template <typename R>
struct JsonRecord;

namespace json_detail {
template <typename M>
struct MemberOf;
template <typename C, typename F>
struct MemberOf<F C::*> {
  using Class = C;
  using Field = F;
};

template <auto Member>
bool read_member(JsonReader& r, JsonReader::Value& v,
                 typename MemberOf<decltype(Member)>::Class& record) {
  using F = typename MemberOf<decltype(Member)>::Field;
  return JsonDecoder<F>::read(r, v, record.*Member);
}
}  // namespace json_detail

// A field of a record table: `json_field<&R::member>("key", kRequired)`.
template <auto Member>
constexpr JsonField<typename json_detail::MemberOf<decltype(Member)>::Class> json_field(
    std::string_view key, bool required) {
  return {key, required, &json_detail::read_member<Member>};
}

template <typename R, std::size_t N>
bool read_json_record(JsonReader& r, JsonReader::Value& v, R& out,
                      const JsonRecordDesc<R, N>& desc) {
  using simdjson::ondemand::json_type;
  json_type type;
  if (auto e = v.type().get(type)) return r.syntax_error(e);
  const char* at = r.token_start(v);
  if (type == json_type::object) {
    if (!r.enter(at, true)) return false;
    simdjson::ondemand::object object;
    if (auto e = v.get_object().get(object)) return r.syntax_error(e);
    std::uint32_t seen = 0;
    std::size_t next = 0;  // the writer's order makes the next field the likely one
    for (auto member : object) {
      simdjson::ondemand::field field;
      if (auto e = std::move(member).get(field)) return r.syntax_error(e);
      std::string_view key;
      const char* key_end;
      if (!r.key(field, key, key_end)) return false;
      std::size_t i = N;
      if (next < N && desc.fields[next].key == key) {
        i = next;
      } else {
        for (std::size_t j = 0; j < N; ++j) {
          if (desc.fields[j].key == key) {
            i = j;
            break;
          }
        }
      }
      if (i == N) {
        if (!r.skip(field.value())) return false;
        continue;
      }
      if (seen & (std::uint32_t{1} << i)) {
        return r.error_at(fmt::format("duplicate field `{}`", desc.fields[i].key), key_end);
      }
      seen |= std::uint32_t{1} << i;
      if (!desc.fields[i].read(r, field.value(), out)) return false;
      next = i + 1;
    }
    r.leave();
    for (std::size_t j = 0; j < N; ++j) {
      if (desc.fields[j].required && !(seen & (std::uint32_t{1} << j))) {
        return r.error_at(fmt::format("missing field `{}`", desc.fields[j].key),
                          r.after_last_token());
      }
    }
    return true;
  }
  if (type == json_type::array) {
    if (!r.enter(at, false)) return false;
    simdjson::ondemand::array array;
    if (auto e = v.get_array().get(array)) return r.syntax_error(e);
    std::size_t i = 0;
    for (auto element : array) {
      JsonReader::Value ev;
      if (auto e = element.get(ev)) return r.syntax_error(e);
      if (i == N) return r.extra_element_error();
      if (!desc.fields[i].read(r, ev, out)) return false;
      ++i;
    }
    r.leave();
    for (std::size_t j = i; j < N; ++j) {
      if (desc.fields[j].required || desc.array_holds_every_field) {
        return r.length_error(j, desc.expecting_length());
      }
    }
    return true;
  }
  return r.type_error(v, desc.expecting);
}

template <typename R>
requires requires {
  JsonRecord<R>::desc;
}
struct JsonDecoder<R> {
  // A table shorter than its N would leave empty fields behind. (Their
  // keys are checked: a function address is no constant in every build.)
  static_assert(std::ranges::none_of(JsonRecord<R>::desc.fields,
                                     [](const auto& f) { return f.key.empty(); }),
                "a record table lists fewer fields than it declares");

  static bool read(JsonReader& r, JsonReader::Value& v, R& out) {
    return read_json_record(r, v, out, JsonRecord<R>::desc);
  }
};

template <>
struct JsonDecoder<std::string> {
  static bool read(JsonReader& r, JsonReader::Value& v, std::string& out) {
    return r.read_string(v, out);
  }
};

template <>
struct JsonDecoder<bool> {
  static bool read(JsonReader& r, JsonReader::Value& v, bool& out) { return r.read_bool(v, out); }
};

template <>
struct JsonDecoder<std::uint64_t> {
  static bool read(JsonReader& r, JsonReader::Value& v, std::uint64_t& out) {
    return r.read_u64(v, out);
  }
};

template <>
struct JsonDecoder<std::int64_t> {
  static bool read(JsonReader& r, JsonReader::Value& v, std::int64_t& out) {
    return r.read_i64(v, out);
  }
};

template <>
struct JsonDecoder<unsigned __int128> {
  static bool read(JsonReader& r, JsonReader::Value& v, unsigned __int128& out) {
    return r.read_u128(v, out);
  }
};

template <>
struct JsonDecoder<JsonValue> {
  static bool read(JsonReader& r, JsonReader::Value& v, JsonValue& out) {
    return r.read_value(v, out);
  }
};

// null is absent; anything else is read as T.
template <typename T>
struct JsonDecoder<std::optional<T>> {
  static bool read(JsonReader& r, JsonReader::Value& v, std::optional<T>& out) {
    bool null = false;
    if (auto e = v.is_null().get(null)) return r.syntax_error(e);
    if (null) {
      out.reset();
      return true;
    }
    return JsonDecoder<T>::read(r, v, out.emplace());
  }
};

template <typename T>
struct JsonDecoder<std::vector<T>> {
  static bool read(JsonReader& r, JsonReader::Value& v, std::vector<T>& out) {
    const char* at = r.token_start(v);
    simdjson::ondemand::array array;
    if (auto e = v.get_array().get(array)) {
      if (e == simdjson::INCORRECT_TYPE) return r.type_error(v, "a sequence");
      return r.syntax_error(e);
    }
    if (!r.enter(at, false)) return false;
    out.clear();
    // Elements move while the list grows: maps in them cannot be completed
    // later.
    JsonParallelDecode* parallel = r.parallel();
    r.set_parallel(nullptr);
    for (auto element : array) {
      JsonReader::Value ev;
      if (auto e = element.get(ev)) return r.syntax_error(e);
      if (!JsonDecoder<T>::read(r, ev, out.emplace_back())) return false;
    }
    r.set_parallel(parallel);
    r.leave();
    return true;
  }
};

// A pair is an array of exactly two elements.
template <typename A, typename B>
struct JsonDecoder<std::pair<A, B>> {
  static bool read(JsonReader& r, JsonReader::Value& v, std::pair<A, B>& out) {
    constexpr std::string_view expecting = "a tuple of size 2";
    const char* at = r.token_start(v);
    simdjson::ondemand::array array;
    if (auto e = v.get_array().get(array)) {
      if (e == simdjson::INCORRECT_TYPE) return r.type_error(v, expecting);
      return r.syntax_error(e);
    }
    if (!r.enter(at, false)) return false;
    std::size_t i = 0;
    for (auto element : array) {
      JsonReader::Value ev;
      if (auto e = element.get(ev)) return r.syntax_error(e);
      if (i == 2) return r.extra_element_error();
      if (!(i == 0 ? JsonDecoder<A>::read(r, ev, out.first)
                   : JsonDecoder<B>::read(r, ev, out.second)))
        return false;
      ++i;
    }
    r.leave();
    if (i < 2) return r.length_error(i, expecting);
    return true;
  }
};

namespace json_detail {
template <typename T>
concept JsonRecordType = requires {
  JsonRecord<T>::desc;
};
}  // namespace json_detail

// A map is an object; a key given twice keeps its later value.
template <typename T, typename C>
struct JsonDecoder<std::map<std::string, T, C>> {
  using Map = std::map<std::string, T, C>;

  static bool read(JsonReader& r, JsonReader::Value& v, Map& out) {
    const char* at = r.token_start(v);
    simdjson::ondemand::object object;
    if (auto e = v.get_object().get(object)) {
      if (e == simdjson::INCORRECT_TYPE) return r.type_error(v, "a map");
      return r.syntax_error(e);
    }
    if (!r.enter(at, true)) return false;
    out.clear();
    if constexpr (json_detail::JsonRecordType<T>) {
      if (r.parallel()) return read_in_runs(r, object, out);
    }
    return read_entries(r, object, out);
  }

  static bool read_entries(JsonReader& r, simdjson::ondemand::object& object, Map& out) {
    for (auto member : object) {
      simdjson::ondemand::field field;
      if (auto e = std::move(member).get(field)) return r.syntax_error(e);
      std::string_view key;
      const char* key_end;
      if (!r.key(field, key, key_end)) return false;
      if (!JsonDecoder<T>::read(r, field.value(), slot(out, key))) return false;
    }
    r.leave();
    return true;
  }

  // The value for `key`, fresh.
  static T& slot(Map& out, std::string_view key) {
    // Files written by us hold keys in sorted order: appending is O(1).
    if (out.empty() || out.rbegin()->first < key) {
      return out
          .emplace_hint(out.end(), std::piecewise_construct, std::forward_as_tuple(key),
                        std::forward_as_tuple())
          ->second;
    }
    auto it = out.try_emplace(std::string(key)).first;
    it->second = T{};
    return it->second;
  }

  using Nodes = std::vector<typename Map::node_type>;

  static bool read_in_runs(JsonReader& r, simdjson::ondemand::object& object, Map& out) {
    static constexpr JsonMapJob kJob{nullptr, &decode_run, &merge_run};
    JsonMapJob job = kJob;
    job.target = &out;
    switch (r.decode_map_runs(object, job)) {
      case JsonMapPlan::Failed:
        return false;
      case JsonMapPlan::Sequential: {
        bool any = false;
        if (auto e = object.reset().get(any)) return r.syntax_error(e);
        // Maps inside a small map are smaller still.
        JsonParallelDecode* parallel = r.parallel();
        r.set_parallel(nullptr);
        const bool ok = read_entries(r, object, out);
        r.set_parallel(parallel);
        return ok;
      }
      case JsonMapPlan::Deferred:
        break;
    }
    r.leave();
    return true;
  }

  static bool decode_run(JsonReader& sub, JsonMapRun& run) {
    Map part;
    for (const JsonMapEntry& e : run.entries) {
      JsonReader::Value v;
      if (!sub.start_span(e.begin, e.end, v) || !JsonDecoder<T>::read(sub, v, slot(part, e.key)) ||
          !sub.finish()) {
        return false;
      }
    }
    auto nodes = std::make_shared<Nodes>();
    nodes->reserve(part.size());
    while (!part.empty()) nodes->push_back(part.extract(part.begin()));
    run.result = std::move(nodes);
    return true;
  }

  // Runs follow the text: a key in a later run keeps that run's value.
  static void merge_run(void* target, JsonMapRun& run) {
    Map& out = *static_cast<Map*>(target);
    for (auto& node : *static_cast<Nodes*>(run.result.get())) {
      auto it = out.insert(out.end(), std::move(node));
      if (node) it->second = std::move(node.mapped());
    }
    run.result.reset();
  }
};

// Calls `read` on the calling thread with `r` in parallel mode, while the
// pool's other threads decode the runs that it hands out, then completes
// the maps. False when anything failed: `read`, a run, or reading the
// entries of a map (which may leave `r` without an error message).
bool decode_in_parallel(JsonReader& r, const JsonParallelLimits& limits, JsonParallelReport& report,
                        const std::function<bool()>& read);

// Decodes `data[0, size)` as one value of type T on the calling thread;
// `capacity` as for JsonReader. Only white space may follow the value.
template <typename T>
Result<T> decode_json_sequential(const char* data, std::size_t size, std::size_t capacity) {
  JsonReader r(data, size, capacity);
  JsonReader::Value top;
  T out{};
  if (!r.start(top) || !JsonDecoder<T>::read(r, top, out) || !r.finish()) {
    return std::unexpected(r.take_error());
  }
  return out;
}

// Decodes `data[0, size)` as one value of type T; `capacity` as for
// JsonReader. Only white space may follow the value. A large text is
// decoded in parallel (see JsonParallelLimits), with the same result and the
// same errors: on any error the text is decoded again sequentially.
template <typename T>
Result<T> decode_json_padded(const char* data, std::size_t size, std::size_t capacity,
                             const JsonParallelLimits& limits = {},
                             JsonParallelReport* report = nullptr) {
  if (size >= limits.document_bytes && json_parallel_available()) {
    JsonParallelReport done;
    std::optional<T> out;
    {
      JsonReader r(data, size, capacity);
      T value{};
      const bool ok = decode_in_parallel(r, limits, done, [&] {
        JsonReader::Value top;
        return r.start(top) && JsonDecoder<T>::read(r, top, value) && r.finish();
      });
      if (ok) out.emplace(std::move(value));
    }
    done.fell_back = !out;
    if (report) *report = done;
    if (out) return std::move(*out);
  }
  return decode_json_sequential<T>(data, size, capacity);
}

// As above, for text without padding (it is copied).
template <typename T>
Result<T> decode_json(std::string_view text) {
  std::string padded;
  padded.reserve(text.size() + simdjson::SIMDJSON_PADDING);
  padded.assign(text);
  return decode_json_padded<T>(padded.data(), padded.size(), padded.capacity());
}

// A JSON value of any shape (nesting limit included).
Result<JsonValue> parse_json(std::string_view text);

// The whole file, with simdjson::SIMDJSON_PADDING spare bytes of capacity
// after its contents for decode_json_padded. The error is the system's text.
inline Result<std::string> read_json_file(const std::filesystem::path& path) {
  return read_padded_file(path, simdjson::SIMDJSON_PADDING);
}

// The same, a large file read by the worker pool's threads in parallel.
inline Result<std::string> read_json_file_in_parallel(const std::filesystem::path& path) {
  return read_padded_file_in_parallel(path, simdjson::SIMDJSON_PADDING);
}

}  // namespace vorn
