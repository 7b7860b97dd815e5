/*
 * Checks how parse_parvane_response turns a response body into a ParvaneResponse envelope with an
 * optional RawQueryResponse payload, and how parse_raw_rows reads a bare list of rows. Each record
 * is accepted either as a JSON object keyed by field name or as a fixed-length array in field
 * order. Unknown keys are skipped, and null optional fields are left absent. Each failure comes
 * back as an error whose message names the fault and its line and column, and the tests compare
 * these texts exactly. The last test checks RawRow, the row type both parsers fill, on its own.
 */
#include "connector/response.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn {
namespace {

// Parses a body that must succeed. On failure it records the parser's message, then returns an
// empty ParvaneResponse so the calling test can go on to its own checks instead of crashing on an
// empty result.
ParvaneResponse parse_ok(std::string_view body) {
  auto r = parse_parvane_response(body);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
  return r ? std::move(*r) : ParvaneResponse{};
}

// The rowtype and chunk lists mix object and array entries in one list, which shows that each
// element chooses its form independently. The "unknown" key with nested values shows that unknown
// data is skipped at any depth.
TEST(ParvaneResponseFormat, ReadsAFullAnswerInObjectForm) {
  const ParvaneResponse r = parse_ok(R"( {
    "data": {
      "parameters": [{"name": "TIMEZONE", "value": "UTC"}, {"name": "N", "value": null}],
      "rowtype": [
        {"name": "ID", "database": "DB", "schema": "S", "table": "T", "type": "fixed",
         "nullable": false, "precision": 38, "scale": 0, "length": null, "byteLength": null,
         "collation": "x"},
        ["DB", "Amount", true, null, 16, 16, "S", "T", null, "text"]
      ],
      "rowset": [["1", null], ["2"]],
      "queryId": "01a2",
      "total": -3,
      "returned": 9223372036854775807,
      "chunkHeaders": {"x-a": "1", "x-b": "2", "x-a": "3"},
      "qrmk": "key==",
      "chunks": [{"url": "https://store/c0", "rowCount": 10, "uncompressedSize": 200,
                  "compressedSize": 50}, ["https://store/c1", 1, 2, 3]],
      "queryResultFormat": "json",
      "getResultUrl": null,
      "unknown": {"deep": [1, 2.5, {"x": [true, null]}]}
    },
    "code": null,
    "message": "ok",
    "success": true
  }
)");
  // A JSON null for "code" leaves the field absent, not present and empty.
  EXPECT_TRUE(r.success);
  EXPECT_EQ(r.message, "ok");
  EXPECT_FALSE(r.code);
  ASSERT_TRUE(r.data);
  const RawQueryResponse& d = *r.data;
  EXPECT_EQ(d.query_id, "01a2");
  ASSERT_TRUE(d.parameters);
  ASSERT_EQ(d.parameters->size(), 2u);
  // A parameter value keeps its JSON type as a JsonValue, so a null value is stored as a JSON null
  // rather than as a missing field.
  EXPECT_EQ((*d.parameters)[0].value, JsonValue("UTC"));
  EXPECT_TRUE((*d.parameters)[1].value.is_null());
  ASSERT_TRUE(d.rowtype);
  ASSERT_EQ(d.rowtype->size(), 2u);
  EXPECT_EQ((*d.rowtype)[0].precision, 38);
  EXPECT_EQ((*d.rowtype)[0].scale, 0);
  EXPECT_FALSE((*d.rowtype)[0].length);
  // The array-form column gives name at position 1, nullable at 2 and type last, and its 16
  // reaches byte_length.
  EXPECT_EQ((*d.rowtype)[1].name, "Amount");
  EXPECT_TRUE((*d.rowtype)[1].nullable);
  EXPECT_EQ((*d.rowtype)[1].byte_length, 16);
  EXPECT_EQ((*d.rowtype)[1].type, "text");
  ASSERT_TRUE(d.rowset);
  // Rows may differ in length, and a null cell becomes std::nullopt. Rows are not padded to the
  // column count here.
  EXPECT_EQ(*d.rowset, (std::vector<RawRow>{{"1", std::nullopt}, {"2"}}));
  // Negative totals and the exact INT64_MAX boundary both pass into the signed 64-bit fields
  // unchanged.
  EXPECT_EQ(d.total, -3);
  EXPECT_EQ(d.returned, INT64_MAX);
  // A repeated header key is allowed and the later value wins ("x-a" ends as "3"). A repeated
  // envelope field is an error instead (see "success twice" below).
  EXPECT_EQ(d.chunk_headers, (std::map<std::string, std::string>{{"x-a", "3"}, {"x-b", "2"}}));
  EXPECT_EQ(d.qrmk, "key==");
  ASSERT_TRUE(d.chunks);
  ASSERT_EQ(d.chunks->size(), 2u);
  EXPECT_EQ((*d.chunks)[0].url, "https://store/c0");
  EXPECT_EQ((*d.chunks)[0].compressed_size, 50);
  EXPECT_EQ((*d.chunks)[1].url, "https://store/c1");
  EXPECT_EQ((*d.chunks)[1].uncompressed_size, 2);
  EXPECT_EQ(d.query_result_format, "json");
  EXPECT_FALSE(d.get_result_url);
}

TEST(ParvaneResponseFormat, SparseAndArrayForms) {
  // Only "success" is required in the envelope, and every other member may be omitted.
  ParvaneResponse r = parse_ok(R"({"success":true})");
  EXPECT_TRUE(r.success);
  EXPECT_FALSE(r.data || r.message || r.code);

  // The array envelope has exactly four elements, with data first, success third and code fourth.
  r = parse_ok(R"([null, null, true, "333333"])");
  EXPECT_TRUE(r.success);
  EXPECT_EQ(r.code, "333333");
  EXPECT_FALSE(r.data);

  // A payload needs only queryId. Whitespace after the closing brace, here a newline, is accepted.
  r = parse_ok(R"({"success":false,"data":{"queryId":"q"}})"
               "\n");
  ASSERT_TRUE(r.data);
  const RawQueryResponse& d = *r.data;
  EXPECT_FALSE(d.parameters || d.get_result_url || d.returned || d.total || d.rowset || d.rowtype ||
               d.chunk_headers || d.qrmk || d.chunks || d.query_result_format);

  // The array payload has eleven elements, with queryId second and getResultUrl third. An empty []
  // and an empty {} give present but empty containers, which differ from absent ones.
  r = parse_ok(R"([[null,"q","/r",null,null,[],[],{},null,null,null],"m",false,"333334"])");
  ASSERT_TRUE(r.data);
  EXPECT_EQ(r.data->get_result_url, "/r");
  EXPECT_EQ(r.data->rowset, std::vector<RawRow>{});
  EXPECT_EQ(r.data->chunk_headers, (std::map<std::string, std::string>{}));
}

// One expected failure: a label for reports, the input body and the exact message the parser must
// produce.
struct FailureCase {
  const char* what;
  std::string body;
  std::string message;
};

// Column numbers count the characters read so far on the current line, starting at 1. For example,
// "{\"success\":true" is 15 characters, so running out of input after it reports column 15.
// Running out of input before any character on a line reports column 0.
TEST(ParvaneResponseFormat, FailuresNameWhatAndWhere) {
  const std::string rowtype_without_nullable =
      R"({"success":true,"data":{"queryId":"q","rowtype":[{"database":"D","name":"N","schema":"S","table":"T","type":"x"}]}})";
  // Some rules stand out in these cases. Numbers from 2^63 up to 2^64-1 are read as unsigned
  // integers and rejected as out of range. Numbers past either 64-bit bound are read as floating
  // point, so they fail as a wrong type. A fifth array element in the envelope is reported as
  // trailing characters, not as a wrong length. Invalid UTF-8 reports no position.
  const std::vector<FailureCase> cases = {
      {"empty", "", "EOF while parsing a value at line 1 column 0"},
      {"blanks only", " \n\t", "EOF while parsing a value at line 2 column 1"},
      {"open object", R"({"success":true)", "EOF while parsing an object at line 1 column 15"},
      {"open list", R"({"success":true,"data":{"queryId":"q","rowset":[["a")",
       "EOF while parsing a list at line 1 column 52"},
      {"cut after a literal", R"([null,null,true)", "EOF while parsing a list at line 1 column 15"},
      {"cut inside a literal", R"({"success":tru)",
       "EOF while parsing a value at line 1 column 14"},
      {"success twice", R"({"success":true,"success":false})",
       "duplicate field `success` at line 1 column 25"},
      {"success missing", R"({"data":null,"code":null})",
       "missing field `success` at line 1 column 25"},
      {"success as text", R"({"success":"yes"})",
       R"(invalid type: string "yes", expected a boolean at line 1 column 16)"},
      {"success null", R"({"success":null})",
       "invalid type: null, expected a boolean at line 1 column 15"},
      {"envelope a number", "5",
       "invalid type: integer `5`, expected struct ParvaneResponse at line 1 column 1"},
      {"envelope three long", R"([null,null,true])",
       "invalid length 3, expected struct ParvaneResponse with 4 elements at line 1 column 16"},
      {"envelope five long", R"([null,null,true,null,1])",
       "trailing characters at line 1 column 22"},
      {"trailing text", R"({"success":true} x)", "trailing characters at line 1 column 18"},
      {"payload a string", R"({"success":true,"data":"x"})",
       R"(invalid type: string "x", expected struct RawQueryResponse at line 1 column 26)"},
      {"payload array short", R"({"success":true,"data":[null,"q"]})",
       "invalid length 2, expected struct RawQueryResponse with 11 elements at line 1 column 33"},
      {"no queryId", R"({"success":true,"data":{"rowset":[],"rowtype":[],"qrmk":"k"}})",
       "missing field `queryId` at line 1 column 60"},
      {"number cell", R"({"success":true,"data":{"queryId":"q","rowset":[["a",1]]}})",
       "invalid type: integer `1`, expected a string at line 1 column 54"},
      {"row an object", R"({"success":true,"data":{"queryId":"q","rowset":[{}]}})",
       "invalid type: map, expected a sequence at line 1 column 49"},
      {"rowset a string", R"({"success":true,"data":{"queryId":"q","rowset":"r"}})",
       R"(invalid type: string "r", expected a sequence at line 1 column 50)"},
      {"total with fraction", R"({"success":true,"data":{"queryId":"q","total":5.0}})",
       "invalid type: floating point `5.0`, expected i64 at line 1 column 49"},
      {"total with exponent", R"({"success":true,"data":{"queryId":"q","total":1e3}})",
       "invalid type: floating point `1000.0`, expected i64 at line 1 column 49"},
      {"total 2^63", R"({"success":true,"data":{"queryId":"q","total":9223372036854775808}})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 65"},
      {"total 2^64-1", R"({"success":true,"data":{"queryId":"q","total":18446744073709551615}})",
       "invalid value: integer `18446744073709551615`, expected i64 at line 1 column 66"},
      {"total 2^64", R"({"success":true,"data":{"queryId":"q","total":18446744073709551616}})",
       "invalid type: floating point `1.8446744073709552e19`, expected i64 at line 1 column 66"},
      {"total below -2^63",
       R"({"success":true,"data":{"queryId":"q","total":-9223372036854775809}})",
       "invalid type: floating point `-9.223372036854776e18`, expected i64 at line 1 column 66"},
      {"total a string", R"({"success":true,"data":{"queryId":"q","total":"5"}})",
       R"(invalid type: string "5", expected i64 at line 1 column 49)"},
      {"rowtype without nullable", rowtype_without_nullable,
       "missing field `nullable` at line 1 column 112"},
      {"rowtype a number", R"({"success":true,"data":{"queryId":"q","rowtype":[7]}})",
       "invalid type: integer `7`, expected struct RawQueryResponseRowType at line 1 column 50"},
      {"rowtype array short",
       R"({"success":true,"data":{"queryId":"q","rowtype":[["D","N",true]]}})",
       "invalid length 3, expected struct RawQueryResponseRowType with 10 elements at line 1 "
       "column 63"},
      {"chunk without compressedSize",
       R"({"success":true,"data":{"queryId":"q","chunks":[{"url":"u","rowCount":1,"uncompressedSize":2}]}})",
       "missing field `compressedSize` at line 1 column 93"},
      {"chunk array short", R"({"success":true,"data":{"queryId":"q","chunks":[["u",1,2]]}})",
       "invalid length 3, expected struct RawQueryResponseChunk with 4 elements at line 1 column "
       "57"},
      {"chunk a string", R"({"success":true,"data":{"queryId":"q","chunks":["u"]}})",
       R"(invalid type: string "u", expected struct RawQueryResponseChunk at line 1 column 51)"},
      {"parameter without value",
       R"({"success":true,"data":{"queryId":"q","parameters":[{"name":"a"}]}})",
       "missing field `value` at line 1 column 64"},
      {"parameter array short", R"({"success":true,"data":{"queryId":"q","parameters":[["a"]]}})",
       "invalid length 1, expected struct RawQueryResponseParameter with 2 elements at line 1 "
       "column 57"},
      {"parameter a boolean", R"({"success":true,"data":{"queryId":"q","parameters":[true]}})",
       "invalid type: boolean `true`, expected struct RawQueryResponseParameter at line 1 column "
       "56"},
      {"header a number", R"({"success":true,"data":{"queryId":"q","chunkHeaders":{"a":1}}})",
       "invalid type: integer `1`, expected a string at line 1 column 59"},
      {"headers a list", R"({"success":true,"data":{"queryId":"q","chunkHeaders":[]}})",
       "invalid type: sequence, expected a map at line 1 column 54"},
      {"code a number", R"({"success":true,"code":333333})",
       "invalid type: integer `333333`, expected a string at line 1 column 29"},
      {"missing comma", R"({"success":true "code":null})",
       "expected `,` or `}` at line 1 column 17"},
      {"bare key", R"({success:true})", "key must be a string at line 1 column 2"},
      {"control character", "{\"success\":true,\"message\":\"a\x01\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 29"},
      {"position on a later line", "{\n  \"success\": true,\n  \"code\": 5\n}",
       "invalid type: integer `5`, expected a string at line 3 column 11"},
      {"no colon", R"({"success" true})", "expected `:` at line 1 column 12"},
      {"no value", R"({"success":})", "expected value at line 1 column 12"},
      {"trailing comma", R"({"success":true,})", "trailing comma at line 1 column 17"},
      {"misspelt literal", R"({"success":nul})", "expected ident at line 1 column 12"},
      {"bad escape", R"({"success":true,"message":"\q"})", "invalid escape at line 1 column 29"},
      {"leading zero", R"({"success":true,"data":{"queryId":"q","total":01}})",
       "invalid number at line 1 column 48"},
      {"open string", R"({"success":true,"message":"ab)",
       "EOF while parsing a string at line 1 column 29"},
      {"invalid UTF-8", "{\"success\":true,\"message\":\"\xff\"}",
       "stream did not contain valid UTF-8"},
      {"a second closing brace", R"({"success":true}})", "trailing characters at line 1 column 17"},
      // What comes before a fault is read first, and its errors come first;
      // a literal that the end cuts off is not read.
      {"wrong type, then the end", R"({"success":"yes")",
       R"(invalid type: string "yes", expected a boolean at line 1 column 16)"},
      {"twice, then the end", R"({"success":true,"success":false)",
       "duplicate field `success` at line 1 column 25"},
      {"number cell, then the end", R"({"data":{"queryId":"q","rowset":[["a",1]])",
       "invalid type: integer `1`, expected a string at line 1 column 39"},
      {"literal at the end", R"({"success":null)",
       "EOF while parsing an object at line 1 column 15"},
      {"envelope five long, cut", R"([null,null,true,"3",)",
       "trailing characters at line 1 column 20"},
      {"envelope five long, fifth malformed", R"([null,null,true,"3",x])",
       "trailing characters at line 1 column 21"},
      {"payload short, then a stray bracket", R"({"success":true,"data":[null,"q"]])",
       "invalid length 2, expected struct RawQueryResponse with 11 elements at line 1 column 33"},
      // A fault in a later string hides no earlier one.
      {"no colon, then an open string", R"({"success" true,"message":"ab)",
       "expected `:` at line 1 column 12"},
      {"missing comma, then a control character", "{\"success\":true \"message\":\"a\x01\"}",
       "expected `,` or `}` at line 1 column 17"},
      {"wrong type, then an open string", R"({"success":"yes","message":"ab)",
       R"(invalid type: string "yes", expected a boolean at line 1 column 16)"},
      {"control character, then no colon", "{\"message\":\"a\x01\",\"success\" true}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 14"},
  };
  // Every case must fail. A case that parses is reported and skipped, so error() is never called
  // on a successful result.
  for (const FailureCase& c : cases) {
    auto r = parse_parvane_response(c.body);
    if (r) {
      ADD_FAILURE() << c.what << ": parsed";
      continue;
    }
    EXPECT_EQ(r.error().message(), c.message) << c.what;
  }
}

// Nesting counts from the envelope's own object, skipped values included.
TEST(ParvaneResponseFormat, NestingStopsAtTheHundredAndTwentyEighthLevel) {
  // Builds an envelope with levels - 1 nested empty arrays under the unknown key "x", giving
  // levels nesting levels in all.
  auto body = [](int levels) {
    // The envelope is level 1; `levels - 1` arrays under an unknown key.
    return R"({"success":true,"x":)" + std::string(static_cast<std::size_t>(levels - 1), '[') +
           std::string(static_cast<std::size_t>(levels - 1), ']') + "}";
  };
  // 127 levels parse and 128 fail. The prefix {"success":true,"x": is 20 characters, so the error
  // falls on the 127th '[' at column 147, the bracket that would open level 128.
  EXPECT_TRUE(parse_parvane_response(body(127)).has_value());
  auto deep = parse_parvane_response(body(128));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message(), "recursion limit exceeded at line 1 column 147");

  // The same count through the records: envelope, payload, parameter list
  // and parameter take four levels, a parameter's value the rest.
  auto value = [](int arrays) {
    // With four levels taken by the records, value(123) reaches 127 levels and passes, while
    // value(124) reaches 128 and fails.
    return R"({"success":true,"data":{"queryId":"q","parameters":[{"name":"p","value":)" +
           std::string(static_cast<std::size_t>(arrays), '[') +
           std::string(static_cast<std::size_t>(arrays), ']') + "}]}}";
  };
  EXPECT_TRUE(parse_parvane_response(value(123)).has_value());
  EXPECT_FALSE(parse_parvane_response(value(124)).has_value());
}

// A bare list of rows parses with whitespace around it, and an empty row [] is kept as an empty
// row. A number cell fails as in the envelope: the 2.5 ends at column 9 of [["a",2.5.
TEST(ParvaneResponseFormat, RowsOfAFramedChunk) {
  auto rows = parse_raw_rows(" [[\"a\",null],[],[\"b\"]]\n");
  ASSERT_TRUE(rows) << rows.error().message();
  EXPECT_EQ(*rows, (std::vector<RawRow>{{"a", std::nullopt}, {}, {"b"}}));
  auto bad = parse_raw_rows("[[\"a\",2.5]]");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(),
            "invalid type: floating point `2.5`, expected a string at line 1 column 9");
}

TEST(RawRow, KeepsCellsNullsAndEmptyTextsApart) {
  // The empty text, the null cells and a two-byte UTF-8 character in one row check that each cell
  // keeps its own kind and bytes.
  const RawRow row{"", std::nullopt, "caf\xc3\xa9", std::nullopt, ""};
  ASSERT_EQ(row.size(), 5u);
  EXPECT_EQ(row[0], std::string_view());
  EXPECT_EQ(row[1], std::nullopt);
  EXPECT_EQ(row[2], "caf\xc3\xa9");
  EXPECT_EQ(row[3], std::nullopt);
  EXPECT_EQ(row[4], std::string_view());

  const RawRow copy = row;
  EXPECT_EQ(copy, row);
  // Equality covers length, so dropping a trailing empty text makes the rows unequal. An empty
  // text also differs from a null cell and from no cell at all.
  EXPECT_NE(copy, (RawRow{"", std::nullopt, "caf\xc3\xa9", std::nullopt}));
  EXPECT_NE((RawRow{""}), (RawRow{std::nullopt}));
  EXPECT_NE((RawRow{""}), RawRow{});
  EXPECT_TRUE(RawRow{}.empty());

  // Offsets switch from 16 to 32 bits once the texts reach 32 KiB.
  for (const std::size_t total : {std::size_t{32767}, std::size_t{32768}, std::size_t{100000}}) {
    const std::string big(total - 1, 'x');
    const RawRow wide{"a", std::nullopt, big, std::nullopt};
    ASSERT_EQ(wide.size(), 4u);
    EXPECT_EQ(wide[0], "a");
    EXPECT_EQ(wide[1], std::nullopt);
    EXPECT_EQ(wide[2], big);
    EXPECT_EQ(wide[3], std::nullopt);
    // Copying a row on either side of the 32 KiB boundary must give an equal row.
    EXPECT_EQ(RawRow(wide), wide);
  }
}

}  // namespace
}  // namespace vorn
