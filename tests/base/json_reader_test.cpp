#include "base/json_reader.hpp"

#include <gtest/gtest.h>

#include "base/json_writer.hpp"

namespace vorn {

// A record shaped like a service answer: signed integers, booleans and
// optional fields, declared with the same kind of table as the manifest.
struct Chunk {
  std::string url;
  std::int64_t rows = 0;
  bool done = false;
  std::optional<std::int64_t> total;
  std::optional<std::vector<std::vector<std::optional<std::string>>>> cells;
  bool operator==(const Chunk&) const = default;
};

template <>
struct JsonRecord<Chunk> {
  static constexpr JsonRecordDesc<Chunk, 5> desc{
      "struct Chunk",
      "struct Chunk with 5 elements",
      {{json_field<&Chunk::url>("url", kRequired), json_field<&Chunk::rows>("rows", kRequired),
        json_field<&Chunk::done>("done", kRequired), json_field<&Chunk::total>("total", kOptional),
        json_field<&Chunk::cells>("cells", kOptional)}}};
};

namespace {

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

TEST(JsonReader, ScalarDocuments) {
  EXPECT_EQ(*parse_json("5"), JsonValue(std::int64_t{5}));
  EXPECT_EQ(*parse_json(" \"s\"\n"), JsonValue("s"));
  EXPECT_EQ(*parse_json("null"), JsonValue());
  EXPECT_EQ(error_of(parse_json("5 6")), "trailing characters at line 1 column 3");
  EXPECT_EQ(error_of(decode_json<JsonValue>("tru")), "expected ident at line 1 column 1");
}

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
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(parse_json(c.text)), c.message) << c.text;
}

TEST(JsonReader, NestingLimit) {
  auto deep = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_TRUE(parse_json(deep(127)));
  EXPECT_EQ(error_of(parse_json(deep(128))), "recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(error_of(parse_json(deep(5000))), "recursion limit exceeded at line 1 column 128");
  EXPECT_TRUE(parse_json(std::string(126, '[') + "{}" + std::string(126, ']')));
}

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
  auto array_form = decode_json<Chunk>(R"(["u", -1, true, 7, [["a", null]]])");
  ASSERT_TRUE(array_form);
  EXPECT_EQ(*array_form,
            (Chunk{"u", -1, true, 7,
                   std::vector<std::vector<std::optional<std::string>>>{{"a", std::nullopt}}}));
}

}  // namespace
}  // namespace vorn
