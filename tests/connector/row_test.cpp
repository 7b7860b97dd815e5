/*
 * Checks the column tables built from a response's rowtype and the ParvaneRow that reads one
 * result row through them. build_column_indices maps each ASCII upper-cased column name to a
 * position, and to_column_types keeps one type entry per column in order. Both are shared by const
 * shared_ptr among rows. A ParvaneRow upper-cases the name it is asked for, finds the position,
 * then decodes that text cell as a string, i64, f64 or bool. Every getter reports decode errors:
 * unknown column, null cell, bad syntax, or a row shorter than its columns.
 */
#include "connector/row.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "connector/column_types.hpp"

namespace vorn {
namespace {

// Builds a column of the given name and type, with database, schema and table fixed and every
// other field left at its default.
RawQueryResponseRowType column(std::string name, std::string type = "text") {
  RawQueryResponseRowType c;
  c.database = "DB";
  c.name = std::move(name);
  c.schema = "S";
  c.table = "T";
  c.type = std::move(type);
  return c;
}

TEST(ColumnTables, KeysAreAsciiUpperCasedAndLaterNamesWin) {
  std::vector<RawQueryResponseRowType> rowtype = {column("Amount"), column("AMOUNT"),
                                                  column("größe"), column("id", "fixed")};
  // Only the "id" column is filled in, so its ParvaneColumnType can be checked field by field.
  rowtype[3].nullable = true;
  rowtype[3].precision = 38;
  rowtype[3].scale = 0;
  rowtype[3].byte_length = 8;
  const ColumnIndices indices = build_column_indices(rowtype);
  // Upper-casing is ASCII only, so "größe" becomes "GRößE". "Amount" and "AMOUNT" share the key
  // "AMOUNT", and the later position 1 wins.
  EXPECT_EQ(indices, (ColumnIndices{{"AMOUNT", 1}, {"GRößE", 2}, {"ID", 3}}));
  const ColumnTypes types = to_column_types(std::move(rowtype));
  ASSERT_EQ(types.size(), 4u);
  // The byte_length of 8 does not appear in the resulting column type, and the unset length stays
  // std::nullopt.
  EXPECT_EQ(types[3], (ParvaneColumnType{"fixed", true, std::nullopt, 38, 0}));
  EXPECT_TRUE(to_column_types({}).empty());
}

TEST(ColumnTables, RowtypeAndRowsetAreRequired) {
  // A missing rowtype or rowset is refused with an "unsupported format" error naming the field.
  auto no_rowtype = require_rowtype(std::nullopt);
  ASSERT_FALSE(no_rowtype);
  EXPECT_EQ(display_error(no_rowtype.error()),
            "unsupported format: the response doesn't contain 'rowtype'");
  auto no_rowset = require_rowset(std::nullopt);
  ASSERT_FALSE(no_rowset);
  EXPECT_EQ(display_error(no_rowset.error()),
            "unsupported format: the response doesn't contain 'rowset'");
  // Empty lists are present, not absent.
  EXPECT_TRUE(require_rowtype(std::vector<RawQueryResponseRowType>{}).has_value());
  EXPECT_TRUE(require_rowset(std::vector<RawRow>{}).has_value());
}

// A row of one column "V" holding `cell`.
ParvaneRow single(RawCell cell) {
  // Built once and shared by every row this helper makes: one nullable text column, keyed "V" at
  // position 0.
  static const auto types = std::make_shared<const ColumnTypes>(
      ColumnTypes{{"text", true, std::nullopt, std::nullopt, std::nullopt}});
  static const auto indices = std::make_shared<const ColumnIndices>(ColumnIndices{{"V", 0}});
  return {{std::move(cell)}, types, indices};
}

// Renders an error as the text a user would see.
std::string failure(const ConnectorError& e) {
  return display_error(e);
}

TEST(ParvaneRow, LooksColumnsUpByUpperCasedName) {
  std::vector<RawQueryResponseRowType> rowtype = {column("id"), column("Amount"), column("AMOUNT")};
  const auto indices = std::make_shared<const ColumnIndices>(build_column_indices(rowtype));
  const auto types = std::make_shared<const ColumnTypes>(to_column_types(std::move(rowtype)));
  const ParvaneRow row{{"7", "1", "2"}, types, indices};
  // Three columns give only two names, because the duplicate key is listed once. "AMOUNT"
  // therefore reads the cell at position 2, and get_string("amount") returns "2".
  EXPECT_EQ(row.column_names(), (std::vector<std::string_view>{"ID", "AMOUNT"}));
  EXPECT_EQ(row.column_index("Id"), 0u);
  EXPECT_EQ(row.get_string("amount"), "2");
  auto missing = row.get_string("name");
  ASSERT_FALSE(missing);
  // The error quotes the name as asked for, not upper-cased.
  EXPECT_EQ(failure(missing.error()), "decode error: column not found: name");
}

TEST(ParvaneRow, GetterSyntax) {
  struct I64 {
    const char* text;
    std::optional<std::int64_t> value;
  };
  // An i64 cell takes an optional sign and decimal digits, leading zeros included. Whitespace, a
  // fraction, an exponent, hex and an empty text are all rejected. 9223372036854775808 is one past
  // INT64_MAX, so it overflows and is rejected rather than wrapped.
  for (const I64& c : std::vector<I64>{{"5", 5},
                                       {"+5", 5},
                                       {"-0", 0},
                                       {"-9223372036854775808", INT64_MIN},
                                       {"9223372036854775807", INT64_MAX},
                                       {"007", 7},
                                       {"9223372036854775808", std::nullopt},
                                       {"+", std::nullopt},
                                       {"-", std::nullopt},
                                       {"", std::nullopt},
                                       {"5.0", std::nullopt},
                                       {" 5", std::nullopt},
                                       {"5 ", std::nullopt},
                                       {"+-5", std::nullopt},
                                       {"--5", std::nullopt},
                                       {"0x10", std::nullopt},
                                       {"1e3", std::nullopt}}) {
    // The lower-case "v" finds column "V" because the lookup upper-cases the name.
    auto got = single(c.text).get_i64("v");
    if (c.value) {
      EXPECT_EQ(got, *c.value) << c.text;
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(failure(got.error()), fmt::format("decode error: '{}' is not i64", c.text));
    }
  }

  constexpr double inf = std::numeric_limits<double>::infinity();
  struct F64 {
    const char* text;
    std::optional<double> value;
  };
  // An f64 cell allows a bare leading or trailing dot, an exponent, and inf or infinity in any
  // case. Overflow gives plus or minus infinity and underflow gives 0 instead of an error, even
  // with a 20-digit exponent. Commas, whitespace, hex floats, NaN payloads and partial words such
  // as "infin" are rejected.
  for (const F64& c : std::vector<F64>{{"1e3", 1000.0},
                                       {".5", 0.5},
                                       {"5.", 5.0},
                                       {"+1.25E-2", 0.0125},
                                       {"-7", -7.0},
                                       {"inf", inf},
                                       {"-Infinity", -inf},
                                       {"INF", inf},
                                       {"1e400", inf},
                                       {"-1e400", -inf},
                                       {"1e-400", 0.0},
                                       {"0.0000001e-330", 0.0},
                                       {"123456789e301", inf},
                                       {"1e99999999999999999999", inf},
                                       {"4.9e-324", 4.9e-324},
                                       {"0.1", 0.1},
                                       {"1,5", std::nullopt},
                                       {" 1", std::nullopt},
                                       {"1 ", std::nullopt},
                                       {".", std::nullopt},
                                       {"", std::nullopt},
                                       {"e5", std::nullopt},
                                       {"1e", std::nullopt},
                                       {"1e+", std::nullopt},
                                       {"0x1p3", std::nullopt},
                                       {"nan(1)", std::nullopt},
                                       {"infin", std::nullopt},
                                       {"++1", std::nullopt}}) {
    auto got = single(c.text).get_f64("V");
    if (c.value) {
      ASSERT_TRUE(got) << c.text;
      EXPECT_EQ(*got, *c.value) << c.text;
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(failure(got.error()), fmt::format("decode error: '{}' is not f64", c.text));
    }
  }
  // NaN is checked apart from the table, because NaN never compares equal to itself under
  // EXPECT_EQ.
  auto nan = single("NaN").get_f64("V");
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(*nan));

  struct Bool {
    const char* text;
    std::optional<bool> value;
  };
  // A bool cell accepts true and false in any case, and exactly "1" or "0". "01" and surrounding
  // spaces are rejected.
  for (const Bool& c : std::vector<Bool>{{"true", true},
                                         {"True", true},
                                         {"TRUE", true},
                                         {"1", true},
                                         {"false", false},
                                         {"0", false},
                                         {"fal\u017fe", false},  // long s upper-cases to S
                                         {"yes", std::nullopt},
                                         {" true", std::nullopt},
                                         {"true ", std::nullopt},
                                         {"01", std::nullopt},
                                         {"", std::nullopt}}) {
    auto got = single(c.text).get_bool("V");
    if (c.value) {
      EXPECT_EQ(got, *c.value) << c.text;
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(failure(got.error()), fmt::format("decode error: '{}' is not bool", c.text));
    }
  }
}

TEST(ParvaneRow, EveryGetterRefusesANullCell) {
  // A null cell gives the same "value is null" error from every getter, get_string included,
  // instead of an empty or default value.
  const ParvaneRow row = single(std::nullopt);
  const std::string null = "decode error: value is null";
  EXPECT_EQ(failure(row.get_string("V").error()), null);
  EXPECT_EQ(failure(row.get_i64("V").error()), null);
  EXPECT_EQ(failure(row.get_f64("V").error()), null);
  EXPECT_EQ(failure(row.get_bool("V").error()), null);
}

// Only a malformed answer gives a row shorter than its column list; it is
// refused for every column, the ones it does hold included, and never read
// past its end.
TEST(ParvaneRow, ARowShorterThanTheColumnsIsADecodeError) {
  std::vector<RawQueryResponseRowType> rowtype = {column("A"), column("B"), column("C")};
  const auto indices = std::make_shared<const ColumnIndices>(build_column_indices(rowtype));
  const auto types = std::make_shared<const ColumnTypes>(to_column_types(std::move(rowtype)));
  const ParvaneRow short_row{{"1"}, types, indices};
  for (const char* name : {"A", "C"}) {
    auto got = short_row.get_string(name);
    ASSERT_FALSE(got) << name;
    EXPECT_EQ(failure(got.error()), "decode error: row has 1 values for 3 columns");
  }
  // Cells past the column count are ignored: "c" finds position 2 and reads "3" as 3.
  const ParvaneRow long_row{{"1", "2", "3", "4"}, types, indices};
  EXPECT_EQ(long_row.get_i64("c"), 3);

  // With no tables at all, every lookup reports the column as not found, and the row lists no
  // names.
  const ParvaneRow bare{{"1"}, nullptr, nullptr};
  EXPECT_EQ(failure(bare.get_string("A").error()), "decode error: column not found: A");
  EXPECT_TRUE(bare.column_names().empty());
}

}  // namespace
}  // namespace vorn
