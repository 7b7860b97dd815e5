#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_value.hpp"

namespace vorn {

// Appends `text` as a JSON string (quotes included) with the escapes of the
// manifest file: \" \\ \b \t \n \f \r, \u00XX for the other control
// characters, everything else as its UTF-8 bytes.
void append_json_string(std::string& out, std::string_view text);

// Compact form: no white space between tokens.
std::string to_json_compact(const JsonValue& value);

// Pretty form: two-space indentation, "key": value, {} and [] for empty
// containers, one element per line, no line break after the last brace.
std::string to_json_pretty(const JsonValue& value);

// Appends the shortest text that reads back to `value`, always with a
// fraction or an exponent ("1.0", "6.360236", "1e23", "-0.0"); a value
// that is not finite is written null.
void append_json_double(std::string& out, double value);

// A streaming JSON writer. Calls follow the document's order: inside an
// object each value is preceded by `key`; inside an array values follow one
// another. The writer places separators, line breaks and indentation itself,
// and writes an empty container as {} or []. Record writers of other modules
// take a `JsonWriter&` so that they can be used inside any document.
//
//   JsonWriter w;
//   w.begin_object();
//   w.key("name"); w.value("orders");
//   w.key("refs"); w.begin_array(); w.end_array();
//   w.end_object();
//   std::string text = std::move(w).take();
class JsonWriter {
 public:
  enum class Style { Pretty, Compact };

  // `reserve` pre-sizes the buffer (bytes); it grows when needed.
  explicit JsonWriter(Style style = Style::Pretty, std::size_t reserve = 0);

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();

  // The name of the next member of the current object.
  void key(std::string_view name);

  void value(std::string_view text);
  void value(const std::string& text) { value(std::string_view(text)); }
  void value(const char* text) { value(std::string_view(text)); }
  void value(bool b);
  void value(std::int64_t i);
  void value(std::uint64_t u);
  void value(int i) { value(static_cast<std::int64_t>(i)); }
  void value(unsigned __int128 u);
  void value(double d);
  void value(const JsonValue& v);
  void value(const std::optional<std::string>& text);  // null when absent
  void null();

  // key(name) followed by value(v).
  template <typename T>
  void member(std::string_view name, const T& v) {
    key(name);
    value(v);
  }

  // Arrays of strings, one per line in the pretty style.
  void value(const std::vector<std::string>& list);

  // Depth of the open containers (0 outside any).
  std::size_t depth() const { return open_.size(); }

  // The text written so far.
  std::string_view view() const { return std::string_view(buf_.data(), pos_); }

  // The finished text; the writer is left empty.
  std::string take() &&;

 private:
  void before_value();
  void open(char bracket);
  void close(char bracket);
  void newline_indent(std::size_t level);
  void write_string(std::string_view text);
  void write_raw(std::string_view text);
  void write_uint(std::uint64_t u);
  void write_value_tree(const JsonValue& v);
  // Makes room for `n` more bytes at `pos_`.
  void ensure(std::size_t n) {
    if (buf_.size() - pos_ < n) grow(n);
  }
  void grow(std::size_t n);

  std::string buf_;  // written bytes are [0, pos_); the rest is spare room
  std::size_t pos_ = 0;
  bool pretty_;
  bool after_key_ = false;
  // One flag per open container: whether it holds an element yet.
  std::vector<bool> open_;
};

}  // namespace vorn
