/*
 * Tests the YAML reader in base/yaml.hpp: how plain, quoted and tagged scalars are typed, and how
 * mappings, documents, anchors and aliases behave. It also checks which inputs fail and with what
 * message, and the caps on nesting and alias expansion. Further tests convert parsed trees with
 * yaml_to_json and check the values that have no JSON form. The last test reuses one YamlArena
 * across documents and compares each result with a parse that uses no arena. parse_ok and scalar
 * wrap parse_yaml so that most tests can inspect one value without handling the error path.
 */
#include "base/yaml.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace vorn {
namespace {

using Kind = YamlValue::Kind;
using Style = YamlValue::Style;

// On failure the EXPECT records the parser's message and the caller gets a default YamlValue, so
// the test carries on and reports later mismatches too.
YamlValue parse_ok(std::string_view text) {
  auto r = parse_yaml(text);
  EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error().message());
  return r ? *r : YamlValue{};
}

// The value of `v` in the one-line document "v: <written>".
YamlValue scalar(std::string_view written) {
  YamlValue doc = parse_ok("v: " + std::string(written) + "\n");
  // get returns null for a missing key or a document that is not a mapping; the EXPECT reports
  // that, and a default value is returned instead.
  const YamlValue* v = doc.get("v");
  EXPECT_NE(v, nullptr) << written;
  return v ? *v : YamlValue{};
}

// Float cases hold decimal text compared through std::stod, and Null cases leave value empty
// because only the kind is checked for them.
struct ScalarCase {
  const char* written;
  Kind kind;
  const char* value;  // bool and int in text form, the text of a string
};

// gtest calls this to name each parameter in failure output, so the YAML as written is shown
// instead of the struct's raw bytes.
void PrintTo(const ScalarCase& c, std::ostream* os) {
  *os << c.written;
}

class PlainScalars : public ::testing::TestWithParam<ScalarCase> {};

TEST_P(PlainScalars, AreTypedAsYaml11Reads) {
  const ScalarCase& c = GetParam();
  YamlValue v = scalar(c.written);
  ASSERT_EQ(v.kind, c.kind) << c.written;
  // Only the field that matches the kind is compared; Null needs nothing beyond the kind check
  // above.
  switch (c.kind) {
    case Kind::Bool:
      EXPECT_EQ(v.boolean ? "true" : "false", std::string(c.value)) << c.written;
      break;
    case Kind::Int:
      EXPECT_EQ(std::to_string(v.integer), c.value) << c.written;
      break;
    case Kind::Float:
      EXPECT_DOUBLE_EQ(v.number, std::stod(c.value)) << c.written;
      break;
    case Kind::String:
      EXPECT_EQ(v.text, c.value) << c.written;
      break;
    default:
      break;
  }
}

// The words true, yes and on are booleans in lower, title and upper case, but single letters and
// mixed case stay strings. Integers accept underscores, 0x, 0o, leading-zero octal and 0b, and one
// past the largest int64 turns into a float. A float needs a dot, so 1e3 stays a string. Quoted
// text is never typed.
INSTANTIATE_TEST_SUITE_P(
    Yaml, PlainScalars,
    ::testing::Values(
        ScalarCase{"true", Kind::Bool, "true"}, ScalarCase{"True", Kind::Bool, "true"},
        ScalarCase{"TRUE", Kind::Bool, "true"}, ScalarCase{"yes", Kind::Bool, "true"},
        ScalarCase{"Yes", Kind::Bool, "true"}, ScalarCase{"ON", Kind::Bool, "true"},
        ScalarCase{"on", Kind::Bool, "true"}, ScalarCase{"false", Kind::Bool, "false"},
        ScalarCase{"NO", Kind::Bool, "false"}, ScalarCase{"Off", Kind::Bool, "false"},
        ScalarCase{"off", Kind::Bool, "false"}, ScalarCase{"y", Kind::String, "y"},
        ScalarCase{"n", Kind::String, "n"}, ScalarCase{"Y", Kind::String, "Y"},
        ScalarCase{"tRue", Kind::String, "tRue"}, ScalarCase{"yES", Kind::String, "yES"},
        ScalarCase{"null", Kind::Null, ""}, ScalarCase{"Null", Kind::Null, ""},
        ScalarCase{"NULL", Kind::Null, ""}, ScalarCase{"~", Kind::Null, ""},
        ScalarCase{"", Kind::Null, ""}, ScalarCase{"nULL", Kind::String, "nULL"},
        ScalarCase{"42", Kind::Int, "42"}, ScalarCase{"+42", Kind::Int, "42"},
        ScalarCase{"-42", Kind::Int, "-42"}, ScalarCase{"0", Kind::Int, "0"},
        ScalarCase{"1_000", Kind::Int, "1000"}, ScalarCase{"0x1F", Kind::Int, "31"},
        ScalarCase{"-0x1f", Kind::Int, "-31"}, ScalarCase{"0o17", Kind::Int, "15"},
        ScalarCase{"017", Kind::Int, "15"}, ScalarCase{"0b1_01", Kind::Int, "5"},
        ScalarCase{"9223372036854775807", Kind::Int, "9223372036854775807"},
        ScalarCase{"-9223372036854775808", Kind::Int, "-9223372036854775808"},
        ScalarCase{"9223372036854775808", Kind::Float, "9223372036854775808"},
        ScalarCase{"0xFFFFFFFFFFFFFFFFFF", Kind::Float, "4722366482869645213695"},
        ScalarCase{"0x", Kind::String, "0x"}, ScalarCase{"09", Kind::String, "09"},
        ScalarCase{"0b2", Kind::String, "0b2"}, ScalarCase{"_1", Kind::String, "_1"},
        ScalarCase{"1:30", Kind::String, "1:30"}, ScalarCase{"+", Kind::String, "+"},
        ScalarCase{"1.5", Kind::Float, "1.5"}, ScalarCase{"-1.5", Kind::Float, "-1.5"},
        ScalarCase{".5", Kind::Float, "0.5"}, ScalarCase{"1.", Kind::Float, "1"},
        ScalarCase{"1_0.2_5", Kind::Float, "10.25"}, ScalarCase{"1.5e3", Kind::Float, "1500"},
        ScalarCase{"1.5E-3", Kind::Float, "0.0015"}, ScalarCase{"1e3", Kind::String, "1e3"},
        ScalarCase{"1.2.3", Kind::String, "1.2.3"}, ScalarCase{".", Kind::String, "."},
        ScalarCase{"2024-01-31", Kind::String, "2024-01-31"},
        ScalarCase{"hello world", Kind::String, "hello world"},
        ScalarCase{"'42'", Kind::String, "42"}, ScalarCase{"\"true\"", Kind::String, "true"},
        ScalarCase{"''", Kind::String, ""}, ScalarCase{"\"a\\tb\"", Kind::String, "a\tb"}));

// Infinity takes an optional sign and three casings; NaN is checked with isnan because it never
// compares equal to itself.
TEST(Yaml, NonFiniteFloats) {
  for (const char* w : {".inf", ".Inf", "+.INF"}) {
    YamlValue v = scalar(w);
    ASSERT_EQ(v.kind, Kind::Float) << w;
    EXPECT_TRUE(std::isinf(v.number) && v.number > 0) << w;
  }
  YamlValue neg = scalar("-.inf");
  EXPECT_TRUE(std::isinf(neg.number) && neg.number < 0);
  for (const char* w : {".nan", ".NaN", ".NAN"}) EXPECT_TRUE(std::isnan(scalar(w).number)) << w;
}

TEST(Yaml, ScalarsKeepStyleAndText) {
  EXPECT_EQ(scalar("plain").style, Style::Plain);
  EXPECT_EQ(scalar("'single'").style, Style::SingleQuoted);
  EXPECT_EQ(scalar("\"double\"").style, Style::DoubleQuoted);
  // The block lines sit indented under v: literal keeps the newline between them, folded turns it
  // into a space, and both end with one newline.
  YamlValue literal = scalar("|\n  line one\n  line two\n");
  EXPECT_EQ(literal.style, Style::Literal);
  EXPECT_EQ(literal.text, "line one\nline two\n");
  YamlValue folded = scalar(">\n  line one\n  line two\n");
  EXPECT_EQ(folded.style, Style::Folded);
  EXPECT_EQ(folded.text, "line one line two\n");
  // Non-string scalars keep the text as written.
  EXPECT_EQ(scalar("0x1F").text, "0x1F");
}

// tag holds the spelling the parser stores; a verbatim !<...> core tag is stored in its !! short
// form.
struct TagCase {
  const char* written;
  Kind kind;
  const char* tag;
  const char* text;
};

void PrintTo(const TagCase& c, std::ostream* os) {
  *os << c.written;
}

class TaggedScalars : public ::testing::TestWithParam<TagCase> {};

TEST_P(TaggedScalars, CoreTagsForceTheTypeOthersAreSeenThrough) {
  const TagCase& c = GetParam();
  YamlValue v = scalar(c.written);
  EXPECT_EQ(v.kind, c.kind) << c.written;
  EXPECT_EQ(v.tag, c.tag) << c.written;
  EXPECT_EQ(v.text, c.text) << c.written;
}

// Core tags override how the text would be read, even for quoted text ("!!int \"42\"" is an Int).
// A bare ! gives a string. An unknown tag such as !env leaves plain text typed as usual and quoted
// text a string, and !!timestamp gives a string.
INSTANTIATE_TEST_SUITE_P(Yaml, TaggedScalars,
                         ::testing::Values(TagCase{"!!str 42", Kind::String, "!!str", "42"},
                                           TagCase{"!!str true", Kind::String, "!!str", "true"},
                                           TagCase{"!!str", Kind::String, "!!str", ""},
                                           TagCase{"!<tag:yaml.org,2002:str> 5", Kind::String,
                                                   "!!str", "5"},
                                           TagCase{"!!int \"42\"", Kind::Int, "!!int", "42"},
                                           TagCase{"!!bool 'yes'", Kind::Bool, "!!bool", "yes"},
                                           TagCase{"!!float 1", Kind::Float, "!!float", "1"},
                                           TagCase{"!!float '2.5'", Kind::Float, "!!float", "2.5"},
                                           TagCase{"!!null ''", Kind::Null, "!!null", ""},
                                           TagCase{"! 42", Kind::String, "!", "42"},
                                           TagCase{"!env 42", Kind::Int, "!env", "42"},
                                           TagCase{"!env prod", Kind::String, "!env", "prod"},
                                           TagCase{"!env '42'", Kind::String, "!env", "42"},
                                           TagCase{"!!timestamp 2024-01-31", Kind::String,
                                                   "!!timestamp", "2024-01-31"}));

TEST(Yaml, TaggedCollections) {
  YamlValue doc = parse_ok("a: !!map {x: 1}\nb: !!seq [1]\nc: !custom [1, 2]\n");
  EXPECT_TRUE(doc.get("a")->is_mapping());
  EXPECT_EQ(doc.get("a")->tag, "!!map");
  EXPECT_TRUE(doc.get("b")->is_sequence());
  EXPECT_EQ(doc.get("c")->tag, "!custom");
  EXPECT_EQ(doc.get("c")->items.size(), 2u);
}

TEST(Yaml, TagsThatDoNotFitFail) {
  for (const char* text :
       {"v: !!int abc", "v: !!bool maybe", "v: !!float x", "v: !!null 0", "v: !!map 1",
        "v: !!seq {a: 1}", "v: !!map [1]", "v: !!str [1]", "v: !!int {a: 1}"}) {
    auto r = parse_yaml(text);
    ASSERT_FALSE(r.has_value()) << text;
    // Every failure points at column 4, the first character after "v: ", where the tagged value
    // starts.
    EXPECT_NE(r.error().message().find("line 1 column 4"), std::string::npos)
        << text << ": " << r.error().message();
  }
}

// Every duplicate key stays in entries in written order, while get returns the value of the last
// one; an int key 1 and a string key "1" are separate entries.
TEST(Yaml, MappingsKeepOrderAndTheLastDuplicateWins) {
  YamlValue doc = parse_ok("b: 1\na: 2\nb: 3\n1: int key\n\"1\": text key\n");
  ASSERT_TRUE(doc.is_mapping());
  ASSERT_EQ(doc.entries.size(), 5u);
  EXPECT_EQ(doc.entries[0].first.text, "b");
  EXPECT_EQ(doc.entries[1].first.text, "a");
  EXPECT_EQ(doc.entries[2].first.text, "b");
  EXPECT_EQ(doc.get("b")->integer, 3);
  // Lookups match string keys only.
  EXPECT_EQ(doc.entries[3].first.kind, Kind::Int);
  EXPECT_EQ(*doc.get("1")->as_string(), "text key");
  EXPECT_EQ(parse_ok("1: int key\n").get("1"), nullptr);
  EXPECT_EQ(parse_ok("- a\n").get("a"), nullptr);
  EXPECT_EQ(parse_ok("a: 1\n").get("missing"), nullptr);
}

// An empty or comment-only text is a single Null document; --- and ... may surround one document,
// but a second document in the stream is an error.
TEST(Yaml, Documents) {
  EXPECT_EQ(parse_ok("").kind, Kind::Null);
  EXPECT_EQ(parse_ok("# only a comment\n\n").kind, Kind::Null);
  EXPECT_EQ(parse_ok("---\na: 1\n...\n").get("a")->integer, 1);
  EXPECT_EQ(*parse_ok("--- text\n").as_string(), "text");
  for (const char* text : {"a: 1\n---\nb: 2\n", "---\n---\n", "--- 1\n--- 2\n"}) {
    auto r = parse_yaml(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_NE(r.error().message().find("found another document"), std::string::npos)
        << r.error().message();
  }
}

TEST(Yaml, SyntaxErrorsNameTheirPlace) {
  // Columns count from 1: in "a: b: c" the second colon is the fifth character.
  auto r = parse_yaml("a: b: c\n");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            "mapping values are not allowed in this context at line 1 column 5");
  auto unclosed = parse_yaml("a: [1, 2\nb: 3\n");
  ASSERT_FALSE(unclosed.has_value());
  // For an unclosed flow sequence the message also names where it opened, the [ at column 4.
  EXPECT_NE(unclosed.error().message().find("while parsing a flow sequence at line 1 column 4"),
            std::string::npos)
      << unclosed.error().message();
}

// The invalid bytes sit in a plain value, on a later line and inside quotes, and every error names
// a line.
TEST(Yaml, InvalidUtf8Fails) {
  for (std::string text :
       {std::string("a: \xff\n"), std::string("a: b\nc: \xc3\n"), std::string("a: \xc0\xaf\n"),
        std::string("a: \xed\xa0\x80\n"), std::string("a: 'x\xf8'\n")}) {
    auto r = parse_yaml(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_NE(r.error().message().find("line"), std::string::npos) << r.error().message();
  }
  EXPECT_EQ(*parse_ok("a: \"h\xc3\xa9 \xf0\x9f\x98\x80\"\n").get("a")->as_string(),
            "h\xc3\xa9 \xf0\x9f\x98\x80");
  // The length 7 keeps the NUL byte inside the string; such text is rejected even though a NUL is
  // valid UTF-8.
  auto nul = parse_yaml(std::string("a: b\0c\n", 7));
  EXPECT_FALSE(nul.has_value());
}

// An alias yields a full copy of its anchored value, so other reads as a mapping of its own, down
// to its nested list.
TEST(Yaml, AliasesCopyTheirAnchor) {
  YamlValue doc = parse_ok(
      "base: &b {x: 1, y: [a]}\n"
      "other: *b\n"
      "list: [&n 5, *n, *n]\n");
  const YamlValue* other = doc.get("other");
  ASSERT_TRUE(other && other->is_mapping());
  EXPECT_EQ(other->get("x")->integer, 1);
  EXPECT_EQ(other->get("y")->items[0].text, "a");
  ASSERT_EQ(doc.get("list")->items.size(), 3u);
  EXPECT_EQ(doc.get("list")->items[2].integer, 5);
  // A later anchor of the same name replaces the earlier one.
  EXPECT_EQ(parse_ok("a: &x 1\nb: &x 2\nc: *x\n").get("c")->integer, 2);
}

// An alias to a missing anchor fails, and so does an alias inside the very node its anchor names,
// since that anchor is not yet defined there.
TEST(Yaml, BadAliasesFail) {
  for (const char* text : {"a: *nowhere\n", "a: &self [*self]\n", "a: &m {k: *m}\n"}) {
    auto r = parse_yaml(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_NE(r.error().message().find("undefined alias"), std::string::npos)
        << r.error().message();
  }
}

// a holds ten scalars, and each letter from b to i is a list of ten aliases to the letter before
// it, so each level multiplies the copies by ten.
std::string node_bomb() {
  // Nine levels of ten aliases each would be a billion nodes.
  std::string text = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char c = 'b'; c <= 'i'; ++c) {
    std::string prev(1, static_cast<char>(c - 1));
    text += std::string(1, c) + ": &" + c + " [";
    // Only the first alias has no leading comma, giving [*a, *a, ...].
    for (int i = 0; i < 10; ++i) text += (i ? ", *" : "*") + prev;
    text += "]\n";
  }
  return text;
}

// One long text, aliased `aliases` times.
std::string text_bomb(std::size_t text_bytes, int aliases) {
  // The text is double-quoted, so the anchored string is exactly text_bytes long, and the list
  // holds `aliases` comma-separated aliases to it.
  std::string text = "big: &a \"" + std::string(text_bytes, 'x') + "\"\nl: [";
  for (int i = 0; i < aliases; ++i) text += i ? ",*a" : "*a";
  return text + "]\n";
}

TEST(Yaml, AliasBombsFailWithinTheirBudget) {
  // A million-byte text aliased 8,000 times would be 8 GB; the copies are
  // paid for before they are made, so what was copied stays in the budget.
  for (const std::string& text : {node_bomb(), text_bomb(1'000'000, 8000)}) {
    // copied records the nodes and bytes the parser copied for aliases, so the test can show
    // expansion stopped within both limits.
    YamlCopyCount copied;
    auto r = parse_yaml(text, &copied);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().message().find("aliases expand the document beyond"), std::string::npos)
        << r.error().message();
    EXPECT_LE(copied.nodes, kYamlMaxCopiedNodes);
    EXPECT_LE(copied.bytes, kYamlMaxCopiedBytes);
    // A sum above zero shows copying had begun before the limit stopped it.
    EXPECT_GT(copied.nodes + copied.bytes, 0u);
  }
  // Ordinary use of aliases is far inside it: a 1 KB text used 1,000 times.
  YamlCopyCount copied;
  auto r = parse_yaml(text_bomb(1000, 1000), &copied);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->get("l")->items.size(), 1000u);
  EXPECT_EQ(r->get("l")->items[999].text.size(), 1000u);
  // For 1,000 aliases the count is 1,001 nodes of 1,000 bytes each, so one copy beyond the list
  // items is counted too.
  EXPECT_EQ(copied.nodes, 1001u);
  EXPECT_EQ(copied.bytes, 1001u * 1000u);
}

TEST(Yaml, AByteOrderMarkMayOpenTheText) {
  const std::string bom = "\xEF\xBB\xBF";
  EXPECT_EQ(*parse_ok(bom + "name: shop\n").get("name")->as_string(), "shop");
  EXPECT_EQ(*parse_ok(bom + "---\nname: shop\n").get("name")->as_string(), "shop");
  // A text that is only the mark reads as an empty, Null document.
  EXPECT_EQ(parse_ok(bom).kind, Kind::Null);
  // Positions are those of the text without it.
  auto r = parse_yaml(bom + "a: b: c\n");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            "mapping values are not allowed in this context at line 1 column 5");
}

// Builds `levels` opening brackets, then as many closing ones: flow sequences nested `levels` deep
// with an empty innermost list.
std::string nested_sequences(std::size_t levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

TEST(Yaml, NestingIsCapped) {
  // Exactly kYamlMaxNesting levels parse; one level more fails with a message saying the text is
  // nested deeper than allowed.
  EXPECT_TRUE(parse_yaml(nested_sequences(kYamlMaxNesting)).has_value());
  auto r = parse_yaml(nested_sequences(kYamlMaxNesting + 1));
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message().find("nested deeper"), std::string::npos);
}

TEST(YamlToJson, ConvertsPlainValues) {
  YamlValue doc = parse_ok(
      "n: ~\n"
      "b: yes\n"
      "i: -7\n"
      "f: 2.5\n"
      "big: 9223372036854775808\n"
      "s: 'x'\n"
      "list: [1, [two], {three: 3}]\n"
      "tagged: !env 12\n"
      "forced: !!str 12\n"
      "keys: {1: one, true: yes, ~: nothing, 0x10: hex, dup: 1, dup: 2}\n");
  // Keys that are not strings become their written text (1, true, ~, 0x10), and the last duplicate
  // key wins. The !env tag leaves 12 an int while !!str makes it text, and the integer too big for
  // int64 comes out as a double.
  auto json = yaml_to_json(doc);
  ASSERT_TRUE(json.has_value());
  JsonValue::Object keys{
      {"1", "one"}, {"true", true}, {"~", "nothing"}, {"0x10", "hex"}, {"dup", 2}};
  JsonValue expected(JsonValue::Object{
      {"n", nullptr},
      {"b", true},
      {"i", -7},
      {"f", 2.5},
      {"big", 9223372036854775808.0},
      {"s", "x"},
      {"list", JsonValue::Array{1, JsonValue::Array{"two"}, JsonValue::Object{{"three", 3}}}},
      {"tagged", 12},
      {"forced", "12"},
      {"keys", keys}});
  EXPECT_EQ(*json, expected);
}

// Infinity or NaN anywhere in the tree, and keys that are collections, have no JSON form, so
// conversion fails.
TEST(YamlToJson, ValuesWithoutAJsonForm) {
  for (const char* text :
       {"v: .inf", "v: [1, -.inf]", "v: {a: .nan}", "? [1]\n: v\n", "{? {a: 1} : v}"}) {
    EXPECT_FALSE(yaml_to_json(parse_ok(text)).has_value()) << text;
  }
}

// kYamlJsonMaxDepth nested lists convert and one more level fails; mappings nested one level past
// the limit fail the same way.
TEST(YamlToJson, DepthIsCapped) {
  EXPECT_TRUE(yaml_to_json(parse_ok(nested_sequences(kYamlJsonMaxDepth))).has_value());
  EXPECT_FALSE(yaml_to_json(parse_ok(nested_sequences(kYamlJsonMaxDepth + 1))).has_value());
  std::string maps;
  for (std::size_t i = 0; i <= kYamlJsonMaxDepth; ++i) maps += "{a: ";
  maps += "1" + std::string(kYamlJsonMaxDepth + 1, '}');
  EXPECT_FALSE(yaml_to_json(parse_ok(maps)).has_value());
}

// The big text is parsed before and after the small one, so each parse must show no trace of the
// document before it.
TEST(YamlArena, ReusedAcrossDocumentsEachReadsAsAFreshOne) {
  // Larger than the arena's chunks, in many nodes and in one text.
  std::string big = "anchored: &a {k: v}\nlong: '" + std::string(600'000, 'x') + "'\nrows:\n";
  for (int i = 0; i < 20'000; ++i) big += "  - {name: c" + std::to_string(i) + ", n: 1}\n";
  std::string small = "base: &b {x: 1, y: [2, 3]}\ncopy: *b\n";
  YamlArena arena;
  for (std::string* text : {&big, &small, &big}) {
    // This overload returns a pointer-like root into the arena, hence the double dereference;
    // comparing JSON forms with an arena-free parse checks the whole content.
    auto root = parse_yaml(*text, arena);
    ASSERT_TRUE(root.has_value()) << root.error().message();
    EXPECT_EQ(yaml_to_json(**root), yaml_to_json(parse_ok(*text)));
  }
  // The anchors of an earlier document are gone.
  auto alias = parse_yaml("v: *a\n", arena);
  ASSERT_FALSE(alias.has_value());
  EXPECT_EQ(alias.error().message(), parse_yaml("v: *a\n").error().message());
  auto root = parse_yaml(small, arena);
  ASSERT_TRUE(root.has_value());
  // Arena results are YamlNode, read through items() rather than a field; the aliased copy keeps
  // the list y with 3 at index 1.
  const YamlNode* y = (*root)->get("copy")->get("y");
  ASSERT_NE(y, nullptr);
  ASSERT_EQ(y->items().size(), 2u);
  EXPECT_EQ(y->items()[1].integer, 3);
}

}  // namespace
}  // namespace vorn
