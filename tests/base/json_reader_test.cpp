/*
 * These tests cover the JSON reader. parse_json builds generic JsonValues and reports errors with
 * line and column. A nesting limit stops documents at 128 levels. decode_json reads records whose
 * fields are declared in JsonRecord tables, in either object or array form. decode_json_padded can
 * split large maps of records into runs decoded in parallel, and it must give what the sequential
 * reader gives, records and errors alike. The file readers are checked to return the contents
 * followed by zeroed padding bytes, as simdjson needs.
 */
#include "base/json_reader.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "base/json_writer.hpp"

namespace vorn {

// A record shaped like a service answer: signed integers, booleans and
// optional fields, declared with the same kind of table as the manifest.
struct Chunk {
  std::string url;
  std::int64_t rows = 0;
  bool done = false;
  std::optional<std::int64_t> total;
  // The inner optional lets a single cell be null, while the outer one lets the whole field be
  // absent or null.
  std::optional<std::vector<std::vector<std::optional<std::string>>>> cells;
  bool operator==(const Chunk&) const = default;
};

// Field order matters for the array form: ["u", -1, true, 7, cells] fills url, rows, done, total
// and cells in that order. A missing kRequired field fails with "missing field", while a kOptional
// one may be absent or null.
template <>
struct JsonRecord<Chunk> {
  static constexpr JsonRecordDesc<Chunk, 5> desc{
      "struct Chunk",
      {{json_field<&Chunk::url>("url", kRequired), json_field<&Chunk::rows>("rows", kRequired),
        json_field<&Chunk::done>("done", kRequired), json_field<&Chunk::total>("total", kOptional),
        json_field<&Chunk::cells>("cells", kOptional)}}};
};

// A map of records inside records, and records holding maps of their own.
struct Box {
  std::map<std::string, Chunk> inner;
  bool operator==(const Box&) const = default;
};

template <>
struct JsonRecord<Box> {
  // A record whose only field is a map of records, so maps can sit inside records inside maps.
  static constexpr JsonRecordDesc<Box, 1> desc{"struct Box",
                                               {{json_field<&Box::inner>("inner", kOptional)}}};
};

// Its maps of records (items, boxes, and the inner maps in boxes) are what the parallel reader may
// split into runs.
struct Shelf {
  std::string name;
  std::map<std::string, Chunk> items;
  std::map<std::string, Box> boxes;
  std::vector<Box> list;
  bool operator==(const Shelf&) const = default;
};

template <>
struct JsonRecord<Shelf> {
  static constexpr JsonRecordDesc<Shelf, 4> desc{
      "struct Shelf",
      {{json_field<&Shelf::name>("name", kRequired), json_field<&Shelf::items>("items", kRequired),
        json_field<&Shelf::boxes>("boxes", kOptional),
        json_field<&Shelf::list>("list", kOptional)}}};
};

namespace {

// Turns success into "ok", so one comparison covers both outcomes.
std::string error_of(const Result<JsonValue>& r) {
  return r ? "ok" : r.error().message();
}

TEST(JsonReader, GenericValues) {
  auto v = parse_json(
      R"( {"b": [1, -2, 9223372036854775808, 1.5, -0.0, 1e23, true, null, "x\u00e9\n"],
           "a": {}, "a": {"k": []}, "\u0063": "escaped key"} )");
  ASSERT_TRUE(v) << v.error().message();
  JsonValue::Object expected;
  expected["a"] = JsonValue(JsonValue::Object{{"k", JsonValue(JsonValue::Array{})}});
  expected["b"] = JsonValue(JsonValue::Array{
      JsonValue(std::int64_t{1}), JsonValue(std::int64_t{-2}),
      JsonValue(std::uint64_t{9223372036854775808ULL}), JsonValue(1.5), JsonValue(-0.0),
      JsonValue(1e23), JsonValue(true), JsonValue(), JsonValue("x\xc3\xa9\n")});
  expected["c"] = JsonValue("escaped key");
  EXPECT_EQ(*v, JsonValue(expected));
  // What the writer writes reads back as the same value.
  EXPECT_EQ(*parse_json(to_json_pretty(*v)), *v);
  EXPECT_EQ(*parse_json(to_json_compact(*v)), *v);
}

// A scalar at the top level is a whole document. In "5 6" the error points at the 6, column 3.
TEST(JsonReader, ScalarDocuments) {
  EXPECT_EQ(*parse_json("5"), JsonValue(std::int64_t{5}));
  EXPECT_EQ(*parse_json(" \"s\"\n"), JsonValue("s"));
  EXPECT_EQ(*parse_json("null"), JsonValue());
  EXPECT_EQ(error_of(parse_json("5 6")), "trailing characters at line 1 column 3");
  EXPECT_EQ(error_of(decode_json<JsonValue>("tru")), "expected ident at line 1 column 1");
}

// Columns count from 1 at the failing byte. An end-of-input error points at the last byte read, so
// an empty text gives column 0, and a text ending in a newline gives column 0 of the next line.
TEST(JsonReader, SyntaxErrors) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[1, 2", "EOF while parsing a list at line 1 column 5"},
      {"{\"a\": [1,\n", "EOF while parsing a list at line 2 column 0"},
      {"{\"a\": 1", "EOF while parsing an object at line 1 column 7"},
      {"{\"a\": 1,}", "trailing comma at line 1 column 9"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{1: 2}", "key must be a string at line 1 column 2"},
      {"{\"a\": }", "expected value at line 1 column 7"},
      {"[01]", "invalid number at line 1 column 3"},
      {"[1.]", "invalid number at line 1 column 3"},
      {"[1e999]", "number out of range at line 1 column 6"},
      {"{\"a\": 12", "EOF while parsing an object at line 1 column 8"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"[\"a\tb\"]",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
       "column 4"},
      {"[\"\xff\"]", "stream did not contain valid UTF-8"},
      {"[\"\xed\xa0\x80\"]", "stream did not contain valid UTF-8"},  // a lone surrogate
      {"{} []", "trailing characters at line 1 column 4"},
      {"{\"a\":1}}", "trailing characters at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\" ,\"b\"}", "expected `:` at line 1 column 6"},
      {"{\"a\": 1 \"b\": 2}", "expected `,` or `}` at line 1 column 9"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1,}", "expected value at line 1 column 4"},
      {"]", "expected value at line 1 column 1"},
      {"\n] 3", "expected value at line 2 column 1"},  // not the 3 behind it
      {"[tru]", "expected ident at line 1 column 2"},
      {"[tru", "EOF while parsing a value at line 1 column 4"},
      {"[true", "EOF while parsing a list at line 1 column 5"},
      {"[1\"x\"]", "invalid number at line 1 column 5"},  // one token, as the parser cuts it
      {"{\"a\": \"\\q\"}", "invalid escape at line 1 column 9"},
      {"[\"\\ud800\"]", "lone surrogate in hex escape at line 1 column 8"},
      {"[\"\\\x01\"]", "invalid escape at line 1 column 4"},
      // A fault in a later string hides no earlier one; a string's own fault
      // still comes before what follows it.
      {"{\"a\" 1, \"abc", "expected `:` at line 1 column 6"},
      {"[1 2, \"a\tb\"]", "expected `,` or `]` at line 1 column 4"},
      {"[\"a\tb\" 1]",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
       "column 4"},
      {"[1\"ab", "EOF while parsing a string at line 1 column 5"},  // met inside the token
      // The encoding is checked first, unless a string's own bytes are the
      // first fault.
      {"[\"\xff\" 1, \"abc", "stream did not contain valid UTF-8"},
      {"[\"a\x01\", \"\xff\"]",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
       "column 4"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(parse_json(c.text)), c.message) << c.text;
}

// 127 levels pass and the 128th bracket fails at its own column. With 5000 levels the position is
// the same, so reading stops at the limit. 126 arrays plus an object make 127 levels, so objects
// count as levels too.
TEST(JsonReader, NestingLimit) {
  auto deep = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_TRUE(parse_json(deep(127)));
  EXPECT_EQ(error_of(parse_json(deep(128))), "recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(error_of(parse_json(deep(5000))), "recursion limit exceeded at line 1 column 128");
  EXPECT_TRUE(parse_json(std::string(126, '[') + "{}" + std::string(126, ']')));
}

// Unknown fields such as "x" are skipped, and null is accepted for optional fields.
// -9223372036854775809 fits neither int64 nor uint64, so it is read as a float and the message
// shows it as one. A short array fails on its length, while a long one fails as trailing
// characters. Positions differ from row to row, so only the start of each message is compared.
TEST(JsonReader, RecordTable) {
  const struct {
    std::string text;
    std::string result;  // "ok" or the message without its position
  } cases[] = {
      {R"({"url": "u", "rows": -3, "done": true})", "ok"},
      {R"(["u", 9223372036854775807, false, null, [["a", null], []]])", "ok"},
      {R"({"url": "u", "rows": 1, "done": true, "total": null, "cells": null, "x": {}})", "ok"},
      {R"({"url": "u", "rows": 5.0, "done": true})",
       "invalid type: floating point `5.0`, expected i64"},
      {R"({"url": "u", "rows": 9223372036854775808, "done": true})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"url": "u", "rows": -9223372036854775809, "done": true})",
       "invalid type: floating point `-9.223372036854776e18`, expected i64"},
      {R"({"url": "u", "rows": 1, "done": "yes"})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"url": "u", "rows": 1, "done": true, "cells": [[1]]})",
       "invalid type: integer `1`, expected a string"},
      {R"(["u", 1])", "invalid length 2, expected struct Chunk with 5 elements"},
      {R"(["u", 1, true, null, null, 0])", "trailing characters"},
      {R"({"url": "u", "rows": 1})", "missing field `done`"},
      {R"({"url": "u", "url": "v"})", "duplicate field `url`"},
      {R"(7)", "invalid type: integer `7`, expected struct Chunk"},
  };
  for (const auto& c : cases) {
    auto r = decode_json<Chunk>(c.text);
    if (c.result == "ok") {
      EXPECT_TRUE(r) << c.text << ": " << r.error().message();
      continue;
    }
    ASSERT_FALSE(r) << c.text;
    EXPECT_TRUE(r.error().message().starts_with(c.result + " at line 1 column "))
        << r.error().message();
  }
  // The count in the text comes from the table; one field reads in the singular.
  EXPECT_EQ(JsonRecord<Box>::desc.expecting_length(), "struct Box with 1 element");
  auto array_form = decode_json<Chunk>(R"(["u", -1, true, 7, [["a", null]]])");
  ASSERT_TRUE(array_form);
  EXPECT_EQ(*array_form,
            (Chunk{"u", -1, true, 7,
                   std::vector<std::vector<std::optional<std::string>>>{{"a", std::nullopt}}}));
}

// Decodes `text` with the given limits; "ok" or the error message.
Result<Shelf> decode_shelf(const std::string& text, const JsonParallelLimits& limits,
                           JsonParallelReport* report = nullptr) {
  // decode_json_padded takes the data, size and capacity, so the copy gets SIMDJSON_PADDING bytes
  // of spare capacity beyond the text for the parser to read past the end.
  std::string padded;
  padded.reserve(text.size() + simdjson::SIMDJSON_PADDING);
  padded.assign(text);
  return decode_json_padded<Shelf>(padded.data(), padded.size(), padded.capacity(), limits, report);
}

// Every map of records in runs of `run_bytes`, however small the text.
JsonParallelLimits runs_of(std::size_t run_bytes) {
  return {.document_bytes = 0, .map_bytes = 0, .run_bytes = run_bytes};
}

// Large maps decoded in runs give what the sequential reader gives: the same
// records, or the same error with the same position.
TEST(JsonReaderParallel, RunsMatchTheSequentialReader) {
  // c1 is a record in object form; c2 is in array form and sets total to 7; c3 holds escapes and
  // cells.
  const std::string c1 = R"({"url": "one", "rows": 1, "done": true})";
  const std::string c2 = R"(["two", 2, false, 7])";
  const std::string c3 =
      R"({"url": "th\u00e9\n", "rows": -3, "done": false, "cells": [["x", null]]})";
  auto shelf = [](const std::string& items, const std::string& rest = "") {
    return R"({"name": "s", "items": )" + items + rest + "}";
  };
  // The record holding "x" is already three levels deep (the shelf, items, and the record), so
  // deep reaches 127 and deeper reaches 128. The deeper row fails at column 243, its 125th
  // bracket.
  const std::string deep = std::string(124, '[') + std::string(124, ']');
  const std::string deeper = std::string(125, '[') + std::string(125, ']');
  const std::string cases[] = {
      // Sorted, out of order, repeated across runs (the later value wins),
      // keys that only match once unescaped.
      shelf("{\"a\": " + c1 + ", \"b\": " + c2 + ", \"c\": " + c3 + "}"),
      shelf("{\"c\": " + c1 + ", \"a\": " + c2 + ", \"c\": " + c3 + ", \"b\": " + c1 +
            ", \"a\": " + c3 + "}"),
      shelf(R"({"\u0061": )" + c1 + R"(, "a": )" + c2 + R"(, "q\"\\": )" + c3 + R"(, "\n": )" + c1 +
            "}"),
      // Compact and pretty layouts; the map last in the text; empty maps.
      R"({"name":"s","boxes":{"x":{"inner":{"k":)" + c1 + R"(}},"y":{}},"items":{"a":)" + c2 +
          R"(,"b":)" + c3 + "}}",
      "{\n  \"name\": \"s\",\n  \"items\": {\n    \"a\": " + c1 + ",\n    \"b\": " + c2 +
          "\n  }\n}\n",
      shelf("{}"),
      shelf("{\"a\": " + c1 + "}", R"(, "boxes": {}, "list": [{"inner": {"z": )" + c2 + "}}]"),
      // The nesting limit counts the levels outside the run.
      shelf("{\"a\": " + c1 + R"(, "b": {"url": "u", "rows": 1, "done": true, "x": )" + deep +
            "}}"),
      // Errors inside a run.
      shelf("{\"a\": " + c1 + R"(, "b": {"url": "u", "rows": 1, "done": true, "x": )" + deeper +
            "}}"),
      shelf("{\"a\": " + c1 + R"(, "b": {"url": 5, "rows": 1, "done": true}})"),
      shelf("{\"a\": " + c1 + R"(, "b": {"url": "u", "rows": 1}})"),
      shelf("{\"a\": " + c1 + R"(, "b": {"url": "u", "url": "v", "rows": 1, "done": true}})"),
      shelf("{\"a\": " + c1 + R"(, "b": {"url": "u" "rows": 1, "done": true}})"),
      shelf("{\"a\": " + c1 + R"(, "b": {"url": "\x", "rows": 1, "done": true}})"),
      shelf("{\"a\": " + c1 + R"(, "b": ["u", 1, true, null, null, 0]})"),
      shelf("{\"a\": " + c1 + R"(, "b": 7, "c": )" + c2 + "}"),
      shelf("{\"a\": " + c1 + R"(, "b": "x"})"),
      shelf(R"({"a": )" + c1 + R"(, "b": {"inner": {"k": 1}}})", ""),
      R"({"name": "s", "items": {}, "boxes": {"a": {"inner": {"k": )" + c1 +
          R"(, "k": {"url": 1}}}}})",
      // Errors between the entries, and after the map.
      shelf("{\"a\": " + c1 + " \"b\": " + c2 + "}"),
      shelf("{\"a\": " + c1 + ", }"),
      shelf("{\"a\": " + c1 + ", 5: " + c2 + "}"),
      shelf("{\"a\": " + c1 + ", \"b\" " + c2 + "}"),
      shelf("{\"a\": " + c1 + ", \"b\": " + c2, ""),
      shelf("{\"a\": " + c1 + "}", R"(, "name": "again")"),
      shelf("{\"a\": " + c1 + "}", R"(, "list": 1)"),
      shelf("{\"a\": " + c1 + "}") + " x",
      R"({"items": {"a": )" + c1 + "}}",
  };
  // No document is large enough to split, so this is the sequential reference.
  const JsonParallelLimits sequential{.document_bytes = SIZE_MAX};
  for (const std::string& text : cases) {
    const auto expected = decode_shelf(text, sequential);
    // Runs of 1, 60 and 1000 bytes give between one entry per run and the whole map in one run.
    for (std::size_t run_bytes : {1, 60, 1000}) {
      JsonParallelReport report;
      const auto got = decode_shelf(text, runs_of(run_bytes), &report);
      ASSERT_EQ(got.has_value(), expected.has_value()) << text;
      if (expected) {
        EXPECT_TRUE(*got == *expected) << text;
        // A successful parallel decode must not have fallen back to the sequential reader.
        EXPECT_FALSE(report.fell_back) << text;
      } else {
        EXPECT_EQ(got.error().message(), expected.error().message()) << text;
      }
    }
  }
  // The cases say what they mean to.
  auto repeated = decode_shelf(cases[1], runs_of(1));
  ASSERT_TRUE(repeated);
  EXPECT_EQ(repeated->items.at("c").url, "th\xc3\xa9\n");
  EXPECT_EQ(repeated->items.at("a").rows, -3);
  auto escaped = decode_shelf(cases[2], runs_of(1));
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->items.size(), 3u);
  EXPECT_EQ(escaped->items.at("a").url, "two");
  EXPECT_EQ(escaped->items.count("q\"\\"), 1u);
  EXPECT_EQ(decode_shelf(cases[8], sequential).error().message(),
            "recursion limit exceeded at line 1 column 243");
  // The run counts are checked only where the parallel path exists.
  if (json_parallel_available()) {
    JsonParallelReport report;
    ASSERT_TRUE(decode_shelf(cases[3], runs_of(1), &report));
    EXPECT_EQ(report.maps, 2u);  // items and boxes; not the maps inside boxes
    // Four runs, matching the two entries in items plus the two in boxes, with runs of one byte.
    EXPECT_EQ(report.runs, 4u);
    ASSERT_FALSE(decode_shelf(cases[9], runs_of(1), &report));
    // A type error inside a run (url given as 5) sets fell_back. The earlier loop checks that the
    // message still matches the sequential reader's.
    EXPECT_TRUE(report.fell_back);
  }
}

TEST(JsonReader, ReadsWholeFilesWithPadding) {
  char dir[] = "/tmp/vorn_json_reader_test_XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::filesystem::path file = std::filesystem::path(dir) / "doc.json";
  // Large enough to be read in pieces by several threads, and of no round
  // size.
  std::string big((std::size_t{16} << 20) + 12345, ' ');
  // A letter every 997 bytes makes a misplaced piece show up as a content mismatch.
  for (std::size_t i = 0; i < big.size(); i += 997) big[i] = static_cast<char>('a' + i % 26);
  for (const std::string& content : {std::string(), std::string("[1]"), big}) {
    std::ofstream(file, std::ios::binary) << content;
    for (auto read : {&read_json_file, &read_json_file_in_parallel}) {
      auto text = read(file);
      ASSERT_TRUE(text) << text.error().message();
      EXPECT_TRUE(*text == content);
      // Capacity must cover the padding, and the padding bytes must be zero.
      ASSERT_GE(text->capacity(), text->size() + simdjson::SIMDJSON_PADDING);
      EXPECT_EQ(std::string_view(text->data() + text->size(), simdjson::SIMDJSON_PADDING),
                std::string(simdjson::SIMDJSON_PADDING, '\0'));
    }
  }
  std::filesystem::remove_all(dir);
  // Once the folder is removed, the parallel reader reports the system's ENOENT text.
  EXPECT_EQ(read_json_file_in_parallel(file).error().message(), os_error_text(ENOENT));
}

}  // namespace
}  // namespace vorn
