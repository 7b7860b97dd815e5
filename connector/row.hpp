#pragma once

// One result row and its typed getters. Rows share the result's column
// tables; a cell is found by the column's upper-cased name.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "connector/column_types.hpp"
#include "connector/error.hpp"
#include "connector/response.hpp"

namespace vorn {

struct ParvaneRow {
  RawRow values;
  SharedColumnTypes column_types;
  SharedColumnIndices column_indices;

  // The column names (as keyed: upper-cased), in order of position.
  std::vector<std::string_view> column_names() const;
  // The position of `name`, looked up upper-cased by ASCII rules.
  ConnectorResult<std::size_t> column_index(std::string_view name) const;

  ConnectorResult<std::string> get_string(std::string_view name) const;
  // An optional sign and decimal digits, nothing else, within 64 bits.
  ConnectorResult<std::int64_t> get_i64(std::string_view name) const;
  // Decimal floating point (no blanks, no hexadecimal), or inf, infinity
  // and nan in any case; out-of-range magnitudes give an infinity or zero.
  ConnectorResult<double> get_f64(std::string_view name) const;
  // 1, true, 0 or false, in any case by the full Unicode rules.
  ConnectorResult<bool> get_bool(std::string_view name) const;

 private:
  // The cell of `name`: Decode when the column is unknown, the row has fewer
  // cells than the result has columns, or the cell is null.
  ConnectorResult<std::string_view> cell(std::string_view name) const;
};

}  // namespace vorn
