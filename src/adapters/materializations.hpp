#pragma once

// How a compiled model becomes an object in the warehouse: one
// create-or-replace statement, so every run rebuilds what it selects.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "adapters/warehouse_adapter.hpp"
#include "base/error.hpp"
#include "records/records.hpp"

namespace vorn {

// Elapsed time as whole seconds and the nanoseconds beyond them.
struct ElapsedTime {
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;

  // The time from `start` to `end`; zero when the clock went backwards.
  static ElapsedTime between(std::chrono::steady_clock::time_point start,
                             std::chrono::steady_clock::time_point end);
  double as_seconds() const { return static_cast<double>(seconds) + nanoseconds / 1e9; }
  bool operator==(const ElapsedTime&) const = default;
};

struct MaterializationResult {
  std::string database;         // unquoted: the model's own, else the connection's
  std::string schema;           // likewise
  std::string name;             // the model's alias, else its name; unquoted
  std::string materialization;  // "view" or "table"
  ElapsedTime duration;         // from the start to the return of the statement
  std::uint64_t rows = 0;       // the row count the warehouse reported
};

class Materialization {
 public:
  virtual ~Materialization() = default;
  // Sends exactly one statement over `connection`; `compiled_sql` goes in
  // unchanged.
  virtual Result<MaterializationResult> materialize(WarehouseAdapter& connection,
                                                    const ModelInfo& model,
                                                    std::string_view compiled_sql) const = 0;
};

// CREATE OR REPLACE VIEW.
class ViewMaterialization final : public Materialization {
 public:
  Result<MaterializationResult> materialize(WarehouseAdapter& connection, const ModelInfo& model,
                                            std::string_view compiled_sql) const override;
};

// CREATE OR REPLACE TABLE; also serves "incremental", which is rebuilt whole.
class TableMaterialization final : public Materialization {
 public:
  Result<MaterializationResult> materialize(WarehouseAdapter& connection, const ModelInfo& model,
                                            std::string_view compiled_sql) const override;
};

// The materialization for a configured text, compared after lower-casing:
// view, table or incremental. Anything else is "Unsupported materialization
// type: {text as configured}".
Result<std::unique_ptr<Materialization>> materialization_for(std::string_view materialized);

}  // namespace vorn
