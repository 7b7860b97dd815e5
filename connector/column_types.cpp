/*
 * Checks that a decoded query response carries both its column descriptions and its rows, failing
 * with an unsupported-format error when either is absent. It then turns the descriptions into the
 * two tables a result keeps: column positions by upper-cased name, and column types in order.
 */
#include "connector/column_types.hpp"

#include "base/text_case.hpp"

namespace vorn {

ConnectorResult<std::vector<RawQueryResponseRowType>> require_rowtype(
    std::optional<std::vector<RawQueryResponseRowType>>&& rowtype) {
  if (!rowtype) {
    return std::unexpected(
        ConnectorError::unsupported_format("the response doesn't contain 'rowtype'"));
  }
  return std::move(*rowtype);
}

ConnectorResult<std::vector<RawRow>> require_rowset(std::optional<std::vector<RawRow>>&& rowset) {
  if (!rowset) {
    return std::unexpected(
        ConnectorError::unsupported_format("the response doesn't contain 'rowset'"));
  }
  return std::move(*rowset);
}

ColumnIndices build_column_indices(const std::vector<RawQueryResponseRowType>& rowtype) {
  ColumnIndices indices;
  indices.reserve(rowtype.size());
  for (std::size_t i = 0; i < rowtype.size(); ++i) {
    indices.insert_or_assign(to_upper_ascii(rowtype[i].name), i);
  }
  return indices;
}

ColumnTypes to_column_types(std::vector<RawQueryResponseRowType>&& rowtype) {
  ColumnTypes types;
  types.reserve(rowtype.size());
  for (RawQueryResponseRowType& entry : rowtype) {
    types.push_back(
        {std::move(entry.type), entry.nullable, entry.length, entry.precision, entry.scale});
  }
  // Each entry's type string has already been moved out above, so the caller's vector is emptied
  // rather than left holding hollow entries.
  rowtype.clear();
  return types;
}

}  // namespace vorn
