#include "column_lineage/column_lineage.hpp"

namespace vorn {

// Compiled SQL is not parsed yet: no model has column lineage.
std::optional<std::vector<ColumnLineageEntry>> model_column_lineage(const TarqManifest&,
                                                                    const ModelInfo&,
                                                                    std::string_view) {
  return std::nullopt;
}

}  // namespace vorn
