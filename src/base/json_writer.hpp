#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_value.hpp"

namespace vorn {

namespace json_detail {
// Writes the escaped bytes of [src, src + n) at `dst` and returns the end;
// needs room for 6 * n + 8 bytes.
char* escape_into(char* dst, const char* src, std::size_t n);

// A line break and blanks: any indentation below 32 levels in one copy of
// fixed size.
inline constexpr std::size_t kIndentCopy = 64;
inline constexpr std::array<char, kIndentCopy> kIndent = [] {
  std::array<char, kIndentCopy> a{};
  a[0] = '\n';
  for (std::size_t i = 1; i < a.size(); ++i) a[i] = ' ';
  return a;
}();
}  // namespace json_detail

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

  // Receives the text in pieces, in order. A sink returns false to say that
  // it failed; the writer then drops the rest of the text.
  using Sink = std::function<bool(std::string_view piece)>;

  // Streams the text to `sink` through a buffer of about `buffer` bytes
  // instead of keeping it all; call `flush` after the last value.
  JsonWriter(Style style, std::size_t buffer, Sink sink);

  // Hands the buffered text to the sink; false when the sink failed (now or
  // before). Without a sink it does nothing and returns true.
  bool flush();

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();

  // The name of the next member of the current object.
  void key(std::string_view name) {
    if (name.size() <= kShortText) {
      char* p = start_value(kShortRoom);
      p = put_string(p, name);
      *p++ = ':';
      *p = ' ';
      p += pretty_;
      finish(p);
    } else {
      before_value();
      write_long_string(name);
      ensure(2);
      buf_[pos_++] = ':';
      if (pretty_) buf_[pos_++] = ' ';
    }
    after_key_ = true;
  }

  void value(std::string_view text) {
    if (text.size() <= kShortText) {
      finish(put_string(start_value(kShortRoom), text));
    } else {
      before_value();
      write_long_string(text);
    }
  }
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

  // Where a document stands. A writer set to a place writes from there
  // exactly the bytes that the document's own writer would write (the
  // separator before the first value, line breaks, indentation), so parts
  // of one document can be written by several writers at once:
  //
  //   Place at = w.place();                // e.g. just inside an object
  //   part.clear(); part.set_place(at);    // another writer, maybe on
  //   part.key("a"); part.value(1);        //   another thread
  //   w.write_fragment(part.view());       // the parts, in order
  //   w.set_place(part.place());           // w goes on after them
  struct Place {
    Style style = Style::Pretty;
    // One flag per open container, outermost first: it holds an element.
    std::vector<unsigned char> open;
    bool after_key = false;  // a key waits for its value
  };
  Place place() const;
  // Goes on from `place` (with its style); the text written so far stays.
  void set_place(const Place& place);

  // Passes on `fragment`, text written from this writer's place by another
  // writer, after the text written so far: straight to the sink when there
  // is one (the buffered text first), else into the buffer. The writer's
  // place is left as it was (see set_place). False when the sink failed.
  bool write_fragment(std::string_view fragment);

  // Whether the sink failed: whatever is written from then on is dropped.
  bool failed() const { return sink_failed_; }

  // The text written so far (with a sink: not yet handed to it).
  std::string_view view() const { return std::string_view(buf_.data(), pos_); }

  // Starts a new document in the same buffer.
  void clear();

  // The finished text (with a sink: what was not handed to it); the writer
  // is left empty.
  std::string take() &&;

 private:
  // Texts up to this long are written with a single room check. The
  // writes go through a local pointer: stores through `char*` could alias
  // the writer's own members, which would otherwise be reloaded after
  // every byte.
  static constexpr std::size_t kShortText = 64;
  static constexpr std::size_t kShortRoom = 6 * kShortText + 16;

  // Makes room for a separator, the indentation and `room` more bytes,
  // writes the separator and indentation before a value (or a key) in the
  // current container (nothing after a key or at the top), and returns
  // where the value goes; `finish` then records its end.
  char* start_value(std::size_t room) {
    const std::size_t depth = open_.size();
    if (depth >= json_detail::kIndentCopy / 2) {
      before_value();
      ensure(room);
      return buf_.data() + pos_;
    }
    ensure(room + 1 + json_detail::kIndentCopy);
    char* p = buf_.data() + pos_;
    if (after_key_) {
      after_key_ = false;
      return p;
    }
    if (depth == 0) return p;
    unsigned char& has_elements = open_.back();
    if (has_elements) {
      *p++ = ',';
    } else {
      has_elements = 1;
    }
    if (pretty_) {
      std::memcpy(p, json_detail::kIndent.data(), json_detail::kIndentCopy);
      p += 1 + 2 * depth;
    }
    return p;
  }
  void finish(char* end) { pos_ = static_cast<std::size_t>(end - buf_.data()); }
  // A short text, quoted and escaped, at `p` (room for kShortRoom).
  static char* put_string(char* p, std::string_view text) {
    *p++ = '"';
    p = json_detail::escape_into(p, text.data(), text.size());
    *p++ = '"';
    return p;
  }
  // As start_value, for any depth, writing nothing but the separator.
  void before_value() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (open_.empty()) return;
    if (open_.back()) {
      ensure(1);
      buf_[pos_++] = ',';
    } else {
      open_.back() = 1;
    }
    if (pretty_) newline_indent(open_.size());
  }
  void write_long_string(std::string_view text);
  void open(char bracket);
  void close(char bracket);
  void newline_indent(std::size_t level);
  void write_raw(std::string_view text);
  void write_value_tree(const JsonValue& v);
  // Makes room for `n` more bytes at `pos_`.
  void ensure(std::size_t n) {
    if (buf_.size() - pos_ < n) grow(n);
  }
  void grow(std::size_t n);

  std::string buf_;  // written bytes are [0, pos_); the rest is spare room
  std::size_t pos_ = 0;
  Sink sink_;
  bool sink_failed_ = false;
  bool pretty_;
  bool after_key_ = false;
  // One flag per open container: whether it holds an element yet.
  std::vector<unsigned char> open_;
};

}  // namespace vorn
