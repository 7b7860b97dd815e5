/*
 * Checks the JSON writer's output against fixed texts and against a byte-by-byte reference
 * escaper. Doubles print in their shortest round-trip form, always with a decimal point or an
 * exponent, and non-finite values print as null. Strings escape the quote, the backslash and
 * control bytes. Values lay out in pretty or compact style. Fragments written by a second writer
 * set to the same place continue a document exactly as writing it whole would. Writers given a
 * sink hand their text to the callback in pieces, and once the callback returns false they call it
 * no more and report the failure.
 */
#include "base/json_writer.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vorn {
namespace {

// The cases pin where positional notation turns into an exponent: 1e15 prints in full with ".0"
// but 1e16 becomes "1e16", and 0.00001234 stays positional while 1.5e-6 and 1e-7 use an exponent.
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
    // Formatting a JsonValue must give the same text as the direct append, so both paths share one
    // number format.
    EXPECT_EQ(to_json_compact(JsonValue(c.value)), c.text);
    // NaN never equals itself, and the infinities print as null, which would not parse back to
    // them, so only finite values are checked for an exact round trip through strtod.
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
    // Starting with "x" shows that append_json_string adds to the existing text rather than
    // replacing it.
    std::string out = "x";
    append_json_string(out, c.in);
    EXPECT_EQ(out, std::string("x") + c.out);
    JsonWriter w;
    w.value(c.in);
    EXPECT_EQ(std::move(w).take(), c.out);
  }
}

// Each two-byte pair becomes seven bytes, so the 20000-byte input gives 70002 bytes with the
// quotes, spread across many chunks.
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

// Byte by byte, as the manifest file escapes.
std::string reference_escape(std::string_view in) {
  std::string out = "\"";
  for (const char ch : in) {
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{:04x}", c);
        } else {
          // Bytes from 0x20 upward, including 0x7f and every byte above it, are copied unchanged.
          out += ch;
        }
    }
  }
  return out + "\"";
}

// A text of 41 bytes covers two 16-byte blocks, one 8-byte block and one trailing byte. With each
// of the 256 values at each of the 41 places, plus the variants with a newline in front, this
// gives 256 * 41 + 256 * 40 = 20736 inputs.
TEST(JsonWriter, EveryByteAtEveryPlaceOfTheBlockScan) {
  // Blocks of 16 and 8 bytes are scanned whole: put each byte value at
  // each place of a text long enough for both, alone and after another
  // escape, and texts of every length up to a few blocks made of escapes.
  std::vector<std::string> inputs;
  for (int c = 0; c < 256; ++c) {
    for (std::size_t at = 0; at < 41; ++at) {
      std::string s(41, 'a');
      s[at] = static_cast<char>(c);
      inputs.push_back(s);
      // The newline just before the byte under test forces an escape immediately ahead of it.
      if (at > 0) {
        s[at - 1] = '\n';
        inputs.push_back(s);
      }
    }
  }
  for (std::size_t n = 0; n < 50; ++n) {
    inputs.emplace_back(n, '"');
    inputs.emplace_back(n, '\x80');
    std::string mixed;
    for (std::size_t i = 0; i < n; ++i) mixed += "\x1f\x20\xff\\"[i % 4];
    inputs.push_back(mixed);
  }
  for (const std::string& in : inputs) {
    std::string out;
    append_json_string(out, in);
    // ASSERT stops at the first mismatch so that one fault does not flood the log; "{:?}" prints
    // the input in escaped form.
    ASSERT_EQ(out, reference_escape(in)) << fmt::format("{:?}", in);
    JsonWriter w;
    w.value(in);
    ASSERT_EQ(std::move(w).take(), reference_escape(in));
  }
}

// Writes `doc` either whole or, at each place marked by `cut`, as a
// fragment of another writer set to that place.
std::string write_in_fragments(JsonWriter::Style style, bool in_fragments) {
  JsonWriter w(style);
  JsonWriter part;  // set to the places, style included
  // In fragment mode, part takes w's place, writes the piece, and its text is added to w as it is.
  // Then w adopts part's place, so w's next call knows whether a comma is due or which containers
  // are still open.
  const auto cut = [&](const auto& write_part) {
    if (!in_fragments) {
      write_part(w);
      return;
    }
    // The part writer is reused by each cut, so the text of the previous cut must be dropped or it
    // would be written again.
    part.clear();
    part.set_place(w.place());
    write_part(part);
    EXPECT_TRUE(w.write_fragment(part.view()));
    w.set_place(part.place());
  };
  w.begin_object();
  cut([](JsonWriter& x) { x.member("first", 1); });  // first member of an open object
  w.key("list");
  w.begin_array();
  cut([](JsonWriter& x) { x.value("x"); });  // first element
  cut([](JsonWriter& x) {                    // later elements
    x.begin_object();
    x.member("k", "v");
    x.end_object();
    x.begin_array();
    x.end_array();
  });
  // An empty fragment must leave the place unchanged, or end_array would not close the list as in
  // the whole run.
  cut([](JsonWriter&) {});  // nothing
  w.end_array();
  w.key("after_key");
  // This fragment leaves an object open; the next fragment adds to it and w closes it, which works
  // only because w adopted part's place.
  cut([](JsonWriter& x) {  // the value of a key written before
    x.begin_object();
    x.member("deep", true);
  });
  cut([](JsonWriter& x) { x.member("deeper", std::vector<std::string>{"a"}); });
  w.end_object();
  w.key("empty");
  w.begin_object();
  w.end_object();
  w.end_object();
  return std::move(w).take();
}

TEST(JsonWriter, FragmentsContinueTheDocument) {
  for (const auto style : {JsonWriter::Style::Pretty, JsonWriter::Style::Compact}) {
    EXPECT_EQ(write_in_fragments(style, true), write_in_fragments(style, false));
  }
  // The compact text fixes what both runs must produce, so the equality checks above cannot pass
  // by both runs being wrong in the same way.
  EXPECT_EQ(write_in_fragments(JsonWriter::Style::Compact, false),
            R"({"first":1,"list":["x",{"k":"v"},[]],"after_key":{"deep":true,)"
            R"("deeper":["a"]},"empty":{}})");

  // With a sink, the buffered text goes first, then the fragment as it is;
  // after a failure nothing more reaches the sink.
  std::vector<std::string> pieces;
  bool accept = true;
  JsonWriter w(JsonWriter::Style::Compact, 4096, [&](std::string_view piece) {
    pieces.emplace_back(piece);
    return accept;
  });
  w.begin_array();
  w.value(1);
  // With a sink, the buffered "[1" is passed first, then ",2" as a piece of its own.
  EXPECT_TRUE(w.write_fragment(",2"));
  // An empty fragment adds no piece, as the expected list shows.
  EXPECT_TRUE(w.write_fragment(""));
  EXPECT_FALSE(w.failed());
  accept = false;
  // ",3" still reaches the sink, which refuses it, so the call returns false and the writer is
  // marked failed.
  EXPECT_FALSE(w.write_fragment(",3"));
  EXPECT_TRUE(w.failed());
  // After the failure, ",4" and the closing bracket never reach the sink, and flush reports false.
  EXPECT_FALSE(w.write_fragment(",4"));
  w.end_array();
  EXPECT_FALSE(w.flush());
  EXPECT_EQ(pieces, (std::vector<std::string>{"[1", ",2", ",3"}));
}

// The keys are inserted as z, m, n, u, f, but both layout tests expect f, m, n, u, z, so objects
// are written in sorted key order. The integer values sit at the extremes of int64 and uint64.
JsonValue sample_value() {
  JsonValue::Object inner;
  inner["b"] = JsonValue::Array{};
  inner["a"] = JsonValue::Object{};
  JsonValue::Object top;
  top["z"] = JsonValue::Array{JsonValue(1), JsonValue(true), JsonValue(nullptr), JsonValue("s")};
  top["m"] = JsonValue(inner);
  // Written as -9223372036854775807 - 1 because 9223372036854775808 does not fit in a long long
  // literal.
  top["n"] = JsonValue(std::int64_t{-9223372036854775807LL - 1});
  top["u"] = JsonValue(std::uint64_t{18446744073709551615ULL});
  top["f"] = JsonValue(2.0);
  return JsonValue(top);
}

// Pretty layout indents by two spaces, puts ": " after each key, keeps empty containers as "{}"
// and "[]", and adds no trailing newline.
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

// static_cast of -1 gives 2^128 - 1, which prints in full. An empty optional prints as null. The
// default writer lays out in pretty style.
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

// Strings of 0 to 299 bytes, 2000 of them, make text far longer than 4096 bytes, and more than ten
// pieces show that the text reaches the sink in parts rather than once at the end.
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
  // One call shows that after the first refusal the sink is not called again.
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace vorn
