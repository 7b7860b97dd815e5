#pragma once

// The run command's one way to the warehouse: the interface that the
// connection pool holds, through which schemas are created and the
// materializations run their statements.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.hpp"
#include "base/json_value.hpp"
#include "compiler/identifiers.hpp"

namespace vorn {

// One result row: column name (as the warehouse's column index holds it) to
// its value, a JSON integer, finite floating-point number, text or null.
using QueryRow = std::unordered_map<std::string, JsonValue>;

struct QueryResult {
  // Present only when rows were asked for and at least one came back.
  std::optional<std::vector<QueryRow>> rows;
  std::uint64_t row_count = 0;  // rows the statement returned
  std::string message;          // "SUCCESS {row_count}"
};

struct Relation {
  // Exactly as asked for: neither quoted nor upper-cased.
  std::string database;
  std::string schema;
  std::string identifier;
  std::string relation_type;  // "table"
};

// One logged-in warehouse connection, used by one thread at a time.
class WarehouseAdapter {
 public:
  virtual ~WarehouseAdapter() = default;

  // Runs one statement; its rows come back only when `fetch` is set.
  virtual Result<QueryResult> execute(std::string_view sql, bool fetch) = 0;
  // The relation when the warehouse lists it; a failed lookup is no relation.
  virtual Result<std::optional<Relation>> get_relation(std::string_view database,
                                                       std::string_view schema,
                                                       std::string_view identifier) = 0;
  // CREATE SCHEMA IF NOT EXISTS, both names quoted.
  virtual Status create_schema(std::string_view database, std::string_view schema) = 0;
  // The warehouse's quoting of one name (see compiler/identifiers.hpp).
  virtual std::string quote_identifier(std::string_view identifier) const {
    return vorn::quote_identifier(identifier);
  }
  virtual bool is_connected() const = 0;
  // The connection's default database and schema.
  virtual const std::string& database() const = 0;
  virtual const std::string& schema() const = 0;
};

}  // namespace vorn
