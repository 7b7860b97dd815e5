#pragma once

// The two tables a result keeps of its column descriptions for its whole
// life, shared read-only by the executor and every row: the columns' types
// in order, and their positions by upper-cased name.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "connector/error.hpp"
#include "connector/response.hpp"

namespace vorn {

struct ParvaneColumnType {
  std::string column_type;
  bool nullable = false;
  std::optional<std::int64_t> length;
  std::optional<std::int64_t> precision;
  std::optional<std::int64_t> scale;

  bool operator==(const ParvaneColumnType&) const = default;
};

using ColumnTypes = std::vector<ParvaneColumnType>;
// Column name upper-cased by ASCII rules -> position; a name given twice
// keeps the later position.
using ColumnIndices = std::unordered_map<std::string, std::size_t>;

using SharedColumnTypes = std::shared_ptr<const ColumnTypes>;
using SharedColumnIndices = std::shared_ptr<const ColumnIndices>;

ConnectorResult<std::vector<RawQueryResponseRowType>> require_rowtype(
    std::optional<std::vector<RawQueryResponseRowType>>&& rowtype);
ConnectorResult<std::vector<RawRow>> require_rowset(std::optional<std::vector<RawRow>>&& rowset);

ColumnIndices build_column_indices(const std::vector<RawQueryResponseRowType>& rowtype);
ColumnTypes to_column_types(std::vector<RawQueryResponseRowType>&& rowtype);

}  // namespace vorn
