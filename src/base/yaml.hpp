#pragma once

// YAML documents as a small value tree: mappings keep document order and
// tags, scalars keep their style and are typed by YAML 1.1 rules.

#include <cstddef>
#include <cstdint>
#include <optional>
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

// Limits that keep hostile input small. Aliases are expanded by copying, so
// the nodes and the bytes of text copied for anchors and aliases of one
// document are budgeted (a few aliases of one long text cost as much as many
// of a small mapping); the nesting of collections is capped so that nothing
// recurses without bound.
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

// Parses one YAML document. An empty text is one null document; a leading
// byte order mark is skipped; more than one document, invalid UTF-8, a syntax
// error, a tag that does not fit its value (!!int abc), an undefined alias or
// a document beyond the limits above is an error whose message names the
// line and column. `copied`, when given, receives what aliases copied, also
// when parsing fails.
Result<YamlValue> parse_yaml(std::string_view text, YamlCopyCount* copied = nullptr);

// The equivalent JSON value, or nullopt when the value cannot be converted
// (too deep, too large once aliases are expanded, or without a JSON form).
std::optional<JsonValue> yaml_to_json(const YamlValue& value);

}  // namespace vorn
