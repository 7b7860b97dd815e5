#pragma once

// YAML documents as a small value tree: mappings keep document order and
// tags, scalars keep their style and are typed by YAML 1.1 rules.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/json_value.hpp"

namespace vorn {

class YamlValue {
 public:
  enum class Kind { Null, Bool, Int, Float, String, Sequence, Mapping };
  // How a scalar was written; collections are Plain.
  enum class Style { Plain, SingleQuoted, DoubleQuoted, Literal, Folded };

  Kind kind = Kind::Null;
  Style style = Style::Plain;
  bool boolean = false;
  std::int64_t integer = 0;
  double number = 0;
  std::string text;  // a string's value; for other scalars the text as written
  // Explicit tag, empty when none. Tags under the standard prefix are kept in
  // their short form ("!!str"); others as the reader resolved them ("!env").
  std::string tag;
  std::vector<YamlValue> items;                          // Sequence
  std::vector<std::pair<YamlValue, YamlValue>> entries;  // Mapping, document order

  bool is_mapping() const { return kind == Kind::Mapping; }
  bool is_sequence() const { return kind == Kind::Sequence; }
  // The string's text when this is a YAML string, else nullptr.
  const std::string* as_string() const { return kind == Kind::String ? &text : nullptr; }

  // In a mapping, the value of the last entry whose key is the string `key`;
  // nullptr when this is no mapping or has no such key.
  const YamlValue* get(std::string_view key) const;
};

struct YamlEntry;

// A node of a document read into a `YamlArena`: the same values as a
// `YamlValue`, in 64 bytes, with its texts and children in the arena. Nodes
// are never freed one by one, and an alias shares the node it names instead
// of copying it. Valid until the arena reads its next document.
class YamlNode {
 public:
  using Kind = YamlValue::Kind;
  using Style = YamlValue::Style;

  Kind kind = Kind::Null;
  Style style = Style::Plain;
  bool boolean = false;
  std::uint32_t count = 0;  // items of a sequence, entries of a mapping
  std::int64_t integer = 0;
  double number = 0;
  std::string_view text;
  std::string_view tag;
  union {
    const YamlNode* item_data = nullptr;  // Sequence
    const YamlEntry* entry_data;          // Mapping
  };

  bool is_mapping() const { return kind == Kind::Mapping; }
  bool is_sequence() const { return kind == Kind::Sequence; }
  const std::string_view* as_string() const { return kind == Kind::String ? &text : nullptr; }
  std::span<const YamlNode> items() const;
  std::span<const YamlEntry> entries() const;
  // As YamlValue::get.
  const YamlNode* get(std::string_view key) const;
};

struct YamlEntry {
  YamlNode key;
  YamlNode value;
};

inline std::span<const YamlNode> YamlNode::items() const {
  if (kind != Kind::Sequence) return {};
  return {item_data, count};
}

inline std::span<const YamlEntry> YamlNode::entries() const {
  // An empty mapping never set its entries.
  if (kind != Kind::Mapping || count == 0) return {};
  return {entry_data, count};
}

// The children of either form, for code that reads both.
inline const std::vector<YamlValue>& yaml_items(const YamlValue& v) {
  return v.items;
}
inline std::span<const YamlNode> yaml_items(const YamlNode& v) {
  return v.items();
}
inline const std::vector<std::pair<YamlValue, YamlValue>>& yaml_entries(const YamlValue& v) {
  return v.entries;
}
inline std::span<const YamlEntry> yaml_entries(const YamlNode& v) {
  return v.entries();
}

// Limits that keep hostile input small. An alias counts as a copy of what it
// names (the owned tree makes the copy), so the nodes and the bytes of text copied for anchors and
// aliases of one document are budgeted (a few aliases of one long text cost as much as many of a
// small mapping); the nesting of collections is capped so that nothing recurses without bound.
inline constexpr std::size_t kYamlMaxCopiedNodes = 250'000;
inline constexpr std::size_t kYamlMaxCopiedBytes = std::size_t{8} << 20;
inline constexpr std::size_t kYamlMaxNesting = 1000;
// yaml_to_json gives up beyond these.
inline constexpr std::size_t kYamlJsonMaxDepth = 100;
inline constexpr std::size_t kYamlJsonMaxNodes = 1'000'000;

// What the anchors and aliases of a document have copied: nodes, and bytes of
// their texts and tags.
struct YamlCopyCount {
  std::size_t nodes = 0;
  std::size_t bytes = 0;
};

// The memory of one document at a time, kept from one document to the next:
// reading many files with one arena touches fresh memory only for the
// largest of them.
class YamlArena {
 public:
  YamlArena();
  ~YamlArena();
  YamlArena(const YamlArena&) = delete;
  YamlArena& operator=(const YamlArena&) = delete;

  // The reader's: chunks of memory and working lists.
  struct State;
  State& state() { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

// Parses one YAML document. An empty text is one null document; a leading
// byte order mark is skipped; more than one document, invalid UTF-8, a syntax
// error, a tag that does not fit its value (!!int abc), an undefined alias or
// a document beyond the limits above is an error whose message names the
// line and column. `copied`, when given, receives what aliases copied, also
// when parsing fails.
Result<YamlValue> parse_yaml(std::string_view text, YamlCopyCount* copied = nullptr);

// The same reading into `arena`, whose previous document it replaces.
Result<const YamlNode*> parse_yaml(std::string_view text, YamlArena& arena,
                                   YamlCopyCount* copied = nullptr);

// The equivalent JSON value, or nullopt when the value cannot be converted
// (too deep, too large once aliases are expanded, or without a JSON form).
std::optional<JsonValue> yaml_to_json(const YamlValue& value);
std::optional<JsonValue> yaml_to_json(const YamlNode& value);

}  // namespace vorn
