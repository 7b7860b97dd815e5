#include "base/json_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vorn {
namespace {

TEST(JsonWriter, DoublesAreShortestAndAlwaysLookLikeFloats) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.1, "0.1"},
      {1.0, "1.0"},
      {6.360236, "6.360236"},
      {1e23, "1e23"},
      {1e-7, "1e-7"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {-2.5, "-2.5"},
      {100.0, "100.0"},
      {123456789.0, "123456789.0"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {5e-324, "5e-324"},
      {0.0001, "0.0001"},
      {0.00001234, "0.00001234"},
      {1.5e-6, "1.5e-6"},
      {123456789012345.6, "123456789012345.6"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {18446744073709551616.0, "1.8446744073709552e19"},
      {-1.25e-300, "-1.25e-300"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_json_double(out, c.value);
    EXPECT_EQ(out, c.text) << c.text;
    EXPECT_EQ(to_json_compact(JsonValue(c.value)), c.text);
    if (std::isfinite(c.value)) {
      EXPECT_EQ(std::strtod(out.c_str(), nullptr), c.value) << out;
    }
  }
}

TEST(JsonWriter, StringEscapes) {
  const struct {
    std::string in;
    const char* out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      // Long runs exercise the eight-byte scan on both sides of an escape.
      {std::string(13, 'a') + "\"" + std::string(9, 'b') + "\n",
       "\"aaaaaaaaaaaaa\\\"bbbbbbbbb\\n\""},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    append_json_string(out, c.in);
    EXPECT_EQ(out, std::string("x") + c.out);
    JsonWriter w;
    w.value(c.in);
    EXPECT_EQ(std::move(w).take(), c.out);
  }
}

TEST(JsonWriter, LongStringWithManyEscapesCrossesChunks) {
  std::string in;
  std::string expected = "\"";
  for (int i = 0; i < 10000; ++i) {
    in +=
        "\x01"
        "a";
    expected += "\\u0001a";
  }
  expected += "\"";
  JsonWriter w(JsonWriter::Style::Pretty, 0);
  w.value(in);
  EXPECT_EQ(std::move(w).take(), expected);
}

JsonValue sample_value() {
  JsonValue::Object inner;
  inner["b"] = JsonValue::Array{};
  inner["a"] = JsonValue::Object{};
  JsonValue::Object top;
  top["z"] = JsonValue::Array{JsonValue(1), JsonValue(true), JsonValue(nullptr), JsonValue("s")};
  top["m"] = JsonValue(inner);
  top["n"] = JsonValue(std::int64_t{-9223372036854775807LL - 1});
  top["u"] = JsonValue(std::uint64_t{18446744073709551615ULL});
  top["f"] = JsonValue(2.0);
  return JsonValue(top);
}

TEST(JsonWriter, PrettyLayout) {
  EXPECT_EQ(to_json_pretty(sample_value()),
            "{\n"
            "  \"f\": 2.0,\n"
            "  \"m\": {\n"
            "    \"a\": {},\n"
            "    \"b\": []\n"
            "  },\n"
            "  \"n\": -9223372036854775808,\n"
            "  \"u\": 18446744073709551615,\n"
            "  \"z\": [\n"
            "    1,\n"
            "    true,\n"
            "    null,\n"
            "    \"s\"\n"
            "  ]\n"
            "}");
  EXPECT_EQ(to_json_pretty(JsonValue::Object{}), "{}");
  EXPECT_EQ(to_json_pretty(JsonValue::Array{}), "[]");
  EXPECT_EQ(to_json_pretty(JsonValue("x")), "\"x\"");
}

TEST(JsonWriter, CompactLayout) {
  EXPECT_EQ(to_json_compact(sample_value()),
            R"({"f":2.0,"m":{"a":{},"b":[]},"n":-9223372036854775808,)"
            R"("u":18446744073709551615,"z":[1,true,null,"s"]})");
}

TEST(JsonWriter, StreamingRecordsAndBigIntegers) {
  JsonWriter w;
  w.begin_array();
  w.begin_object();
  w.member("big", static_cast<unsigned __int128>(-1));
  w.member("opt", std::optional<std::string>());
  w.member("list", std::vector<std::string>{"a", "b"});
  w.end_object();
  w.value(std::vector<std::string>{});
  w.end_array();
  EXPECT_EQ(std::move(w).take(),
            "[\n"
            "  {\n"
            "    \"big\": 340282366920938463463374607431768211455,\n"
            "    \"opt\": null,\n"
            "    \"list\": [\n"
            "      \"a\",\n"
            "      \"b\"\n"
            "    ]\n"
            "  },\n"
            "  []\n"
            "]");
}

TEST(JsonWriter, StreamsThroughASink) {
  JsonValue::Array big;
  for (int i = 0; i < 2000; ++i)
    big.emplace_back(std::string(static_cast<std::size_t>(i % 300), 'x') + "\n");
  const JsonValue value(JsonValue::Object{{"big", JsonValue(big)}, {"n", JsonValue(1.5)}});
  std::string streamed;
  int pieces = 0;
  JsonWriter w(JsonWriter::Style::Pretty, 4096, [&](std::string_view piece) {
    streamed += piece;
    ++pieces;
    return true;
  });
  w.value(value);
  EXPECT_TRUE(w.flush());
  EXPECT_EQ(streamed, to_json_pretty(value));
  EXPECT_GT(pieces, 10);

  // A failing sink gets nothing more, and the writer says so.
  int calls = 0;
  JsonWriter failing(JsonWriter::Style::Compact, 4096, [&](std::string_view) {
    ++calls;
    return false;
  });
  failing.value(value);
  EXPECT_FALSE(failing.flush());
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace vorn
