/*
 * Checks the two ways a name is written into SQL. quote_identifier upper-cases a plain name, while
 * quote_reference_part keeps its case. Any other name is wrapped in double quotes by both, with
 * each inner double quote doubled.
 */
#include "compiler/identifiers.hpp"

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(QuoteIdentifier, PlainNamesAreUpperCasedOthersQuotedAsWritten) {
  struct {
    const char* in;
    const char* quoted;     // quote_identifier
    const char* reference;  // quote_reference_part
  } cases[] = {
      {"orders", "ORDERS", "orders"},
      {"stg_Orders_2", "STG_ORDERS_2", "stg_Orders_2"},
      {"1st", "1ST", "1st"},
      {"", "", ""},
      {"my-table", "\"my-table\"", "\"my-table\""},
      {"Order Items", "\"Order Items\"", "\"Order Items\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\"", "\"caf\xc3\xa9\""},
      {"orders.daily", "\"orders.daily\"", "\"orders.daily\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\"", "\"say \"\"hi\"\"\""},
      {"\"", "\"\"\"\"", "\"\"\"\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quote_identifier(c.in), c.quoted) << c.in;
    EXPECT_EQ(quote_reference_part(c.in), c.reference) << c.in;
    // A name counts as plain exactly when the reference form leaves it unchanged, so a leading
    // digit, as in 1st, still counts as plain.
    EXPECT_EQ(is_plain_identifier(c.in), std::string(c.in) == c.reference) << c.in;
  }
}

}  // namespace
}  // namespace vorn
