#include "base/yaml.hpp"

#include <yaml.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>
#include <unordered_map>

#include <locale.h>

#include "base/escape.hpp"
#include "base/out_of_memory.hpp"

namespace vorn {

const YamlValue* YamlValue::get(std::string_view key) const {
  if (kind != Kind::Mapping) return nullptr;
  // Duplicate keys are kept in the tree; the last one is the one that counts.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (it->first.kind == Kind::String && it->first.text == key) return &it->second;
  }
  return nullptr;
}

const YamlNode* YamlNode::get(std::string_view key) const {
  const std::span<const YamlEntry> all = entries();
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    if (it->key.kind == Kind::String && it->key.text == key) return &it->value;
  }
  return nullptr;
}

namespace {

constexpr std::string_view kCorePrefix = "tag:yaml.org,2002:";

// ---------------------------------------------------------------------------
// Plain scalar typing, YAML 1.1 style.
//
// Choices where the rules leave room or where loaders differ:
// - bare y/Y/n/N stay strings;
// - integers: decimal, 0x hex, 0b binary, 0-led octal (0755) and the 0o
//   form, each with an optional sign and "_" between digits; sexagesimal
//   forms (1:30) stay strings;
// - integers beyond the int64 range become floats (still numbers, so they
//   never pass for text; `text` keeps the digits as written);
// - floats need a "." (1.5, .5, 1., 1.5e3, 1.5e+3), plus .inf/.nan forms;
//   "1e3" stays a string, as in YAML 1.1;
// - anything else, timestamps included, is a string.

bool is_null_text(std::string_view s) {
  return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

std::optional<bool> bool_text(std::string_view s) {
  if (s.size() < 2 || s.size() > 5) return std::nullopt;
  static constexpr std::string_view kTrue[] = {"yes",  "Yes", "YES", "true", "True",
                                               "TRUE", "on",  "On",  "ON"};
  static constexpr std::string_view kFalse[] = {"no",    "No",  "NO",  "false", "False",
                                                "FALSE", "off", "Off", "OFF"};
  for (auto t : kTrue)
    if (s == t) return true;
  for (auto f : kFalse)
    if (s == f) return false;
  return std::nullopt;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

double c_locale_strtod(const std::string& text) {
  // The process locale must not change what "1.5" means.
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  return strtod_l(text.c_str(), nullptr, c_locale);
}

// Sets `out` to the integer `s` denotes (Int, or Float when out of range).
bool int_text(std::string_view s, YamlNode& out) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  int base = 10;
  bool any_digit = false;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o' || s[1] == 'b')) {
    base = s[1] == 'x' ? 16 : s[1] == 'o' ? 8 : 2;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    base = 8;  // 0755: the leading zero is a digit already
    any_digit = true;
    s.remove_prefix(1);
  } else if (s[0] == '_') {
    return false;
  }
  std::uint64_t magnitude = 0;
  long double approx = 0;
  std::string decimal;
  bool overflow = false;
  for (char c : s) {
    if (c == '_') continue;
    int d = digit_value(c);
    if (d >= base) return false;
    any_digit = true;
    approx = approx * base + d;
    if (base == 10) decimal += c;
    if (magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / base) overflow = true;
    magnitude = magnitude * base + d;
  }
  if (!any_digit) return false;
  constexpr std::uint64_t kMaxPositive = std::numeric_limits<std::int64_t>::max();
  if (!overflow && (magnitude <= kMaxPositive || (negative && magnitude == kMaxPositive + 1))) {
    out.kind = YamlValue::Kind::Int;
    out.integer =
        negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    return true;
  }
  // Too large for int64: a float, rounded once from the digits.
  double value = base == 10 ? c_locale_strtod(decimal) : static_cast<double>(approx);
  out.kind = YamlValue::Kind::Float;
  out.number = negative ? -value : value;
  return true;
}

bool float_text(std::string_view s, YamlNode& out) {
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body == ".inf" || body == ".Inf" || body == ".INF") {
    out.kind = YamlValue::Kind::Float;
    out.number = negative ? -INFINITY : INFINITY;
    return true;
  }
  if (s == ".nan" || s == ".NaN" || s == ".NAN") {
    out.kind = YamlValue::Kind::Float;
    out.number = NAN;
    return true;
  }
  // [0-9][0-9_]* ? "." [0-9_]* ( [eE] [-+]? [0-9]+ )?, with at least one digit.
  std::string clean = negative ? "-" : "";
  std::size_t i = 0;
  bool digits = false;
  if (i < body.size() && body[i] == '_') return false;
  for (; i < body.size() && (is_digit(body[i]) || body[i] == '_'); ++i) {
    if (body[i] != '_') clean += body[i], digits = true;
  }
  if (i == body.size() || body[i] != '.') return false;
  clean += body[i++];
  for (; i < body.size() && (is_digit(body[i]) || body[i] == '_'); ++i) {
    if (body[i] != '_') clean += body[i], digits = true;
  }
  if (!digits) return false;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    clean += body[i++];
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) clean += body[i++];
    std::size_t start = i;
    for (; i < body.size() && is_digit(body[i]); ++i) clean += body[i];
    if (i == start) return false;
  }
  if (i != body.size()) return false;
  out.kind = YamlValue::Kind::Float;
  out.number = c_locale_strtod(clean);
  return true;
}

void resolve_plain(YamlNode& v) {
  const std::string_view s = v.text;
  // Most plain scalars are words that no rule below can take: only these
  // characters start a null, a boolean or a number.
  static constexpr std::string_view kTypedStarts = "~nNtTyYoOfF0123456789.+-";
  if (!s.empty() && kTypedStarts.find(s.front()) == std::string_view::npos) {
    v.kind = YamlValue::Kind::String;
    return;
  }
  if (is_null_text(s)) {
    v.kind = YamlValue::Kind::Null;
  } else if (auto b = bool_text(s)) {
    v.kind = YamlValue::Kind::Bool;
    v.boolean = *b;
  } else if (!int_text(s, v) && !float_text(s, v)) {
    v.kind = YamlValue::Kind::String;
  }
}

// ---------------------------------------------------------------------------
// The event reader.

std::string position(std::size_t line, std::size_t column) {
  return fmt::format("line {} column {}", line + 1, column + 1);
}

std::string position(const yaml_mark_t& mark) {
  return position(mark.line, mark.column);
}

std::string short_tag(const yaml_char_t* tag) {
  if (tag == nullptr) return {};
  std::string_view t(reinterpret_cast<const char*>(tag));
  if (t.starts_with(kCorePrefix)) return "!!" + std::string(t.substr(kCorePrefix.size()));
  return std::string(t);
}

std::string reader_error_text(const yaml_parser_t& parser, std::string_view text) {
  std::string problem = parser.problem ? parser.problem : "unknown error";
  switch (parser.error) {
    case YAML_MEMORY_ERROR:
      // The library's own allocations go through malloc, not operator new:
      // memory that ran out there ends the command as it does anywhere,
      // not as a schema file left out.
      exit_out_of_memory();
    case YAML_READER_ERROR: {
      // The reader reports a byte offset; turn it into a line and column.
      std::size_t offset = std::min(parser.problem_offset, text.size());
      std::size_t line = 0, line_start = 0;
      for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') ++line, line_start = i + 1;
      }
      std::string value =
          parser.problem_value >= 0 ? fmt::format(" #{:02X}", parser.problem_value) : "";
      return fmt::format("{}{} at {}", problem, value, position(line, offset - line_start));
    }
    default:
      if (parser.context) {
        return fmt::format("{} at {}: {} at {}", parser.context, position(parser.context_mark),
                           problem, position(parser.problem_mark));
      }
      return fmt::format("{} at {}", problem, position(parser.problem_mark));
  }
}

struct Parser {
  yaml_parser_t p;
  Parser() {
    if (!yaml_parser_initialize(&p)) exit_out_of_memory();
  }
  ~Parser() { yaml_parser_delete(&p); }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
};

struct Event {
  yaml_event_t e{};
  bool live = false;
  ~Event() { reset(); }
  void reset() {
    if (live) yaml_event_delete(&e);
    live = false;
  }
};

// An open collection. Its finished children wait in the arena's `pending`
// list from `first` on, so that each collection's children are laid out once,
// at their exact count, when the collection ends.
struct Frame {
  YamlValue::Kind kind;
  std::string_view tag;
  std::string anchor;
  YamlCopyCount size{1, 0};  // this node and everything below it
  std::size_t first = 0;
};

// What a copy of a node costs: the node itself, everything below it, and the
// bytes of their texts and tags.
YamlCopyCount scalar_size(const YamlNode& v) {
  return {1, v.text.size() + v.tag.size()};
}

struct Anchored {
  YamlNode value;
  YamlCopyCount size;
};

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

}  // namespace

struct YamlArena::State {
  // Bump allocation in chunks that are kept for the next document.
  struct Chunk {
    std::unique_ptr<std::byte[]> data;
    std::size_t size;
  };
  static constexpr std::size_t kChunk = std::size_t{256} << 10;
  std::vector<Chunk> chunks;
  std::size_t chunk = 0;  // the one being filled
  std::size_t used = 0;   // of it

  std::vector<Frame> stack;
  std::vector<YamlNode> pending;
  std::unordered_map<std::string, Anchored, StringHash, std::equal_to<>> anchors;

  void reset() {
    chunk = 0;
    used = 0;
    stack.clear();
    pending.clear();
    anchors.clear();
  }

  void* allocate(std::size_t bytes, std::size_t align) {
    for (;;) {
      if (chunk < chunks.size()) {
        const std::size_t at = (used + align - 1) & ~(align - 1);
        if (at + bytes <= chunks[chunk].size) {
          used = at + bytes;
          return chunks[chunk].data.get() + at;
        }
        if (chunk + 1 < chunks.size()) {
          ++chunk;
          used = 0;
          continue;
        }
      }
      // Chunks of one size, so that what a thread keeps is about its largest
      // document; only a larger piece gets a chunk of its own size.
      const std::size_t size = std::max(kChunk, bytes + align);
      chunks.push_back({std::make_unique_for_overwrite<std::byte[]>(size), size});
      chunk = chunks.size() - 1;
      used = 0;
    }
  }

  std::string_view copy(std::string_view text) {
    if (text.empty()) return {};
    auto* at = static_cast<char*>(allocate(text.size(), 1));
    std::memcpy(at, text.data(), text.size());
    return {at, text.size()};
  }

  template <typename T>
  T* copy(const T* from, std::size_t count) {
    if (count == 0) return nullptr;
    auto* at = static_cast<T*>(allocate(count * sizeof(T), alignof(T)));
    std::uninitialized_copy_n(from, count, at);
    return at;
  }
};

YamlArena::YamlArena() : state_(std::make_unique<State>()) {}
YamlArena::~YamlArena() = default;

namespace {

static_assert(std::is_trivially_copyable_v<YamlNode> && std::is_trivially_destructible_v<YamlNode>,
              "arena nodes are copied as bytes and never destroyed");

class Builder {
 public:
  Builder(std::string_view text, YamlArena::State& arena, YamlCopyCount* copied)
      : text_(text), arena_(arena), copied_out_(copied) {}

  Result<const YamlNode*> run() {
    arena_.reset();
    Result<const YamlNode*> r = parse();
    if (copied_out_ != nullptr) *copied_out_ = copied_;
    return r;
  }

 private:
  Result<const YamlNode*> parse() {
    Parser parser;
    yaml_parser_set_input_string(&parser.p, reinterpret_cast<const unsigned char*>(text_.data()),
                                 text_.size());
    yaml_parser_set_encoding(&parser.p, YAML_UTF8_ENCODING);
    Event ev;
    for (;;) {
      ev.reset();
      if (!yaml_parser_parse(&parser.p, &ev.e)) return fail(reader_error_text(parser.p, text_));
      ev.live = true;
      const yaml_event_t& e = ev.e;
      switch (e.type) {
        case YAML_STREAM_END_EVENT:
          // A stream without documents is one empty (null) document.
          return arena_.copy(&root_, 1);
        case YAML_DOCUMENT_START_EVENT:
          if (documents_++ > 0) {
            return fail(
                "expected a single document in the stream, but found another document at {}",
                position(e.start_mark));
          }
          arena_.anchors.clear();
          break;
        case YAML_SCALAR_EVENT: {
          YamlNode& v = next_slot();
          if (auto s = scalar(e, v); !s) return fail(std::move(s.error()));
          if (auto r = finish(v, scalar_size(v), e.data.scalar.anchor, e); !r) {
            return fail(std::move(r.error()));
          }
          break;
        }
        case YAML_ALIAS_EVENT: {
          const std::string_view name = reinterpret_cast<const char*>(e.data.alias.anchor);
          auto it = arena_.anchors.find(name);
          if (it == arena_.anchors.end()) {
            return fail("found undefined alias '{}' at {}", escape_controls(name),
                        position(e.start_mark));
          }
          // Paid as a copy, so that the owned tree, which copies it, stays
          // inside the budget.
          if (auto r = spend(it->second.size, e); !r) return fail(std::move(r.error()));
          const Anchored anchored = it->second;
          YamlNode& v = next_slot();
          v = anchored.value;
          if (auto r = finish(v, anchored.size, nullptr, e); !r) {
            return fail(std::move(r.error()));
          }
          break;
        }
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT: {
          bool seq = e.type == YAML_SEQUENCE_START_EVENT;
          if (arena_.stack.size() >= kYamlMaxNesting) {
            return fail("collections nested deeper than {} levels at {}", kYamlMaxNesting,
                        position(e.start_mark));
          }
          const yaml_char_t* tag = seq ? e.data.sequence_start.tag : e.data.mapping_start.tag;
          const std::string t = short_tag(tag);
          bool wrong = seq ? (is_core_scalar_tag(t) || t == "!!map")
                           : (is_core_scalar_tag(t) || t == "!!seq");
          if (wrong) {
            return fail("tag {} cannot apply to a {} at {}", t, seq ? "sequence" : "mapping",
                        position(e.start_mark));
          }
          Frame& f = arena_.stack.emplace_back();
          f.kind = seq ? YamlValue::Kind::Sequence : YamlValue::Kind::Mapping;
          f.tag = arena_.copy(t);
          if (const yaml_char_t* anchor =
                  seq ? e.data.sequence_start.anchor : e.data.mapping_start.anchor) {
            f.anchor = reinterpret_cast<const char*>(anchor);
          }
          f.first = arena_.pending.size();
          break;
        }
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT: {
          Frame f = std::move(arena_.stack.back());
          arena_.stack.pop_back();
          YamlNode value;
          value.kind = f.kind;
          f.size.bytes += f.tag.size();
          value.tag = f.tag;
          take_children(f, value);
          YamlNode& v = next_slot();
          v = value;
          const auto* anchor =
              reinterpret_cast<const yaml_char_t*>(f.anchor.empty() ? nullptr : f.anchor.c_str());
          if (auto r = finish(v, f.size, anchor, e); !r) return fail(std::move(r.error()));
          break;
        }
        default:
          break;
      }
    }
  }

  static bool is_core_scalar_tag(std::string_view t) {
    return t == "!!str" || t == "!!int" || t == "!!float" || t == "!!bool" || t == "!!null";
  }

  // Every anchored node (into the anchor table, and for each alias) is paid
  // for from the document's budget as a copy; a copy beyond it is refused.
  Status spend(const YamlCopyCount& size, const yaml_event_t& e) {
    if (size.nodes > kYamlMaxCopiedNodes - copied_.nodes) {
      return fail("aliases expand the document beyond {} nodes at {}", kYamlMaxCopiedNodes,
                  position(e.start_mark));
    }
    if (size.bytes > kYamlMaxCopiedBytes - copied_.bytes) {
      return fail("aliases expand the document beyond {} bytes at {}", kYamlMaxCopiedBytes,
                  position(e.start_mark));
    }
    copied_.nodes += size.nodes;
    copied_.bytes += size.bytes;
    return {};
  }

  Status scalar(const yaml_event_t& e, YamlNode& v) {
    const auto& s = e.data.scalar;
    v.text = arena_.copy({reinterpret_cast<const char*>(s.value), s.length});
    std::string t;
    if (s.tag != nullptr) {
      t = short_tag(s.tag);
      v.tag = arena_.copy(t);
    }
    switch (s.style) {
      case YAML_SINGLE_QUOTED_SCALAR_STYLE:
        v.style = YamlValue::Style::SingleQuoted;
        break;
      case YAML_DOUBLE_QUOTED_SCALAR_STYLE:
        v.style = YamlValue::Style::DoubleQuoted;
        break;
      case YAML_LITERAL_SCALAR_STYLE:
        v.style = YamlValue::Style::Literal;
        break;
      case YAML_FOLDED_SCALAR_STYLE:
        v.style = YamlValue::Style::Folded;
        break;
      default:
        v.style = YamlValue::Style::Plain;
        break;
    }
    // The scalar's text is the document's, so its controls are escaped in
    // the error; the tag named there is one of the core tags.
    auto bad = [&](std::string_view what) {
      return fail("cannot read '{}' as {} at {}", escape_controls(v.text), what,
                  position(e.start_mark));
    };
    if (t.empty()) {
      // No tag: the common case, a plain scalar typed by its text.
      if (v.style == YamlValue::Style::Plain) {
        resolve_plain(v);
      } else {
        v.kind = YamlValue::Kind::String;
      }
    } else if (t == "!!str" || t == "!") {
      v.kind = YamlValue::Kind::String;
    } else if (t == "!!null") {
      if (!is_null_text(v.text)) return bad(t);
      v.kind = YamlValue::Kind::Null;
    } else if (t == "!!bool") {
      auto b = bool_text(v.text);
      if (!b) return bad(t);
      v.kind = YamlValue::Kind::Bool;
      v.boolean = *b;
    } else if (t == "!!int") {
      if (!int_text(v.text, v)) return bad(t);
    } else if (t == "!!float") {
      if (int_text(v.text, v)) {
        if (v.kind == YamlValue::Kind::Int) v.number = static_cast<double>(v.integer);
        v.kind = YamlValue::Kind::Float;
      } else if (!float_text(v.text, v)) {
        return bad(t);
      }
    } else if (t == "!!map" || t == "!!seq") {
      return fail("tag {} cannot apply to a scalar at {}", t, position(e.start_mark));
    } else if (v.style == YamlValue::Style::Plain) {
      // A tag we do not know: the value is what the plain text says.
      resolve_plain(v);
    } else {
      v.kind = YamlValue::Kind::String;
    }
    return {};
  }

  // Where the next finished node goes: the root, or the open collection's
  // list of children.
  YamlNode& next_slot() {
    if (arena_.stack.empty()) return root_;
    return arena_.pending.emplace_back();
  }

  // A node is finished in its slot: remember its anchor and count it.
  Status finish(const YamlNode& v, const YamlCopyCount& size, const yaml_char_t* anchor,
                const yaml_event_t& e) {
    if (anchor != nullptr) {
      if (auto r = spend(size, e); !r) return r;
      arena_.anchors.insert_or_assign(std::string(reinterpret_cast<const char*>(anchor)),
                                      Anchored{v, size});
    }
    if (!arena_.stack.empty()) {
      arena_.stack.back().size.nodes += size.nodes;
      arena_.stack.back().size.bytes += size.bytes;
    }
    return {};
  }

  // Lays a closing collection's children (keys and values alternating for a
  // mapping) out of `pending` into the arena.
  void take_children(const Frame& f, YamlNode& value) {
    std::vector<YamlNode>& pending = arena_.pending;
    const std::size_t count = pending.size() - f.first;
    const YamlNode* begin = pending.data() + f.first;
    if (value.kind == YamlValue::Kind::Sequence) {
      value.count = static_cast<std::uint32_t>(count);
      value.item_data = arena_.copy(begin, count);
    } else {
      value.count = static_cast<std::uint32_t>(count / 2);
      if (value.count > 0) {
        auto* entries = static_cast<YamlEntry*>(
            arena_.allocate(value.count * sizeof(YamlEntry), alignof(YamlEntry)));
        for (std::size_t i = 0; i < value.count; ++i) {
          entries[i] = YamlEntry{begin[2 * i], begin[2 * i + 1]};
        }
        value.entry_data = entries;
      }
    }
    pending.resize(f.first);
  }

  std::string_view text_;
  YamlArena::State& arena_;
  YamlCopyCount* copied_out_;
  YamlCopyCount copied_;
  int documents_ = 0;
  YamlNode root_;
};

// The owned tree of a document read into an arena; aliases become copies.
YamlValue owned(const YamlNode& n) {
  YamlValue v;
  v.kind = n.kind;
  v.style = n.style;
  v.boolean = n.boolean;
  v.integer = n.integer;
  v.number = n.number;
  v.text = n.text;
  v.tag = n.tag;
  if (n.is_sequence()) {
    v.items.reserve(n.count);
    for (const YamlNode& item : n.items()) v.items.push_back(owned(item));
  } else if (n.is_mapping()) {
    v.entries.reserve(n.count);
    for (const YamlEntry& entry : n.entries()) {
      v.entries.emplace_back(owned(entry.key), owned(entry.value));
    }
  }
  return v;
}

// ---------------------------------------------------------------------------
// JSON conversion.
//
// - Tags are seen through: a tagged value converts as the value it tags.
// - Non-finite floats (.inf, .nan) have no JSON form: the value cannot be
//   converted.
// - Mapping keys that are scalars but not strings (1, true, null) become
//   their text as written; collection keys cannot be converted. Duplicate
//   keys: the last one wins, as in lookups.

class JsonConverter {
 public:
  template <typename Node>
  std::optional<JsonValue> convert(const Node& v, std::size_t depth) {
    if (++nodes_ > kYamlJsonMaxNodes) return std::nullopt;
    switch (v.kind) {
      case YamlValue::Kind::Null:
        return JsonValue(nullptr);
      case YamlValue::Kind::Bool:
        return JsonValue(v.boolean);
      case YamlValue::Kind::Int:
        return JsonValue(v.integer);
      case YamlValue::Kind::Float:
        if (!std::isfinite(v.number)) return std::nullopt;
        return JsonValue(v.number);
      case YamlValue::Kind::String:
        return JsonValue(std::string(v.text));
      case YamlValue::Kind::Sequence: {
        if (depth >= kYamlJsonMaxDepth) return std::nullopt;
        JsonValue::Array array;
        array.reserve(yaml_items(v).size());
        for (const auto& item : yaml_items(v)) {
          auto j = convert(item, depth + 1);
          if (!j) return std::nullopt;
          array.push_back(std::move(*j));
        }
        return JsonValue(std::move(array));
      }
      case YamlValue::Kind::Mapping: {
        if (depth >= kYamlJsonMaxDepth) return std::nullopt;
        JsonValue::Object object;
        for (const auto& [key, value] : yaml_entries(v)) {
          if (key.is_mapping() || key.is_sequence()) return std::nullopt;
          auto j = convert(value, depth + 1);
          if (!j) return std::nullopt;
          object.insert_or_assign(std::string(key.text), std::move(*j));
        }
        return JsonValue(std::move(object));
      }
    }
    return std::nullopt;
  }

 private:
  std::size_t nodes_ = 0;
};

}  // namespace

Result<const YamlNode*> parse_yaml(std::string_view text, YamlArena& arena, YamlCopyCount* copied) {
  // A byte order mark may open the stream; the reader is told the encoding
  // (the text is UTF-8 already), so it would take the mark for content.
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  return Builder(text, arena.state(), copied).run();
}

Result<YamlValue> parse_yaml(std::string_view text, YamlCopyCount* copied) {
  YamlArena arena;
  auto root = parse_yaml(text, arena, copied);
  if (!root) return std::unexpected(std::move(root.error()));
  return owned(**root);
}

std::optional<JsonValue> yaml_to_json(const YamlValue& value) {
  return JsonConverter().convert(value, 0);
}

std::optional<JsonValue> yaml_to_json(const YamlNode& value) {
  return JsonConverter().convert(value, 0);
}

}  // namespace vorn
