/*
 * Turns a compiled model into a warehouse view or table with one CREATE OR REPLACE statement.
 * materialization_for maps the configured text to ViewMaterialization or TableMaterialization. The
 * materialize method of each calls create_or_replace with a Kind holding the keyword, the failure
 * context and the recorded name. create_or_replace times the statement and fills a
 * MaterializationResult with the unquoted names.
 */
#include "adapters/materializations.hpp"

#include <fmt/format.h>

#include "base/escape.hpp"
#include "base/text_case.hpp"

namespace vorn {

namespace {

struct Kind {
  const char* keyword;  // VIEW or TABLE
  const char* failure;  // the context of a failed statement
  const char* recorded;
};

constexpr Kind kView{"VIEW", "Failed to create view", "view"};
constexpr Kind kTable{"TABLE", "Failed to create table", "table"};

Result<MaterializationResult> create_or_replace(const Kind& kind, WarehouseAdapter& connection,
                                                const ModelInfo& model,
                                                std::string_view compiled_sql) {
  const auto start = std::chrono::steady_clock::now();
  // Empty model fields fall back: no database or schema means the connection's, no alias means the
  // model's name.
  const std::string& database = model.database.empty() ? connection.database() : model.database;
  const std::string& schema = model.schema.empty() ? connection.schema() : model.schema;
  const std::string& identifier = model.alias.empty() ? model.name : model.alias;
  // Each part is quoted on its own, and the result keeps the unquoted names.
  const std::string relation =
      fmt::format("{}.{}.{}", connection.quote_identifier(database),
                  connection.quote_identifier(schema), connection.quote_identifier(identifier));
  const std::string statement =
      fmt::format("CREATE OR REPLACE {} {} AS\n{}", kind.keyword, relation, compiled_sql);
  // With fetch false, no rows are kept; only the reported row count is recorded.
  Result<QueryResult> executed = connection.execute(statement, false);
  // On failure there is no result or timing, and the error gains the kind's failure context.
  if (!executed) return fail(std::move(executed.error()).context(kind.failure));
  const auto end = std::chrono::steady_clock::now();

  MaterializationResult result;
  result.database = database;
  result.schema = schema;
  result.name = identifier;
  result.materialization = kind.recorded;
  result.duration = ElapsedTime::between(start, end);
  result.rows = executed->row_count;
  return result;
}

}  // namespace

ElapsedTime ElapsedTime::between(std::chrono::steady_clock::time_point start,
                                 std::chrono::steady_clock::time_point end) {
  // Equal times also give zero.
  if (end <= start) return {};
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count();
  // For example, 1,500,000,000 ns gives 1 second and 500,000,000 nanoseconds.
  return {static_cast<std::uint64_t>(ns / 1'000'000'000),
          static_cast<std::uint32_t>(ns % 1'000'000'000)};
}

Result<MaterializationResult> ViewMaterialization::materialize(
    WarehouseAdapter& connection, const ModelInfo& model, std::string_view compiled_sql) const {
  return create_or_replace(kView, connection, model, compiled_sql);
}

Result<MaterializationResult> TableMaterialization::materialize(
    WarehouseAdapter& connection, const ModelInfo& model, std::string_view compiled_sql) const {
  return create_or_replace(kTable, connection, model, compiled_sql);
}

Result<std::unique_ptr<Materialization>> materialization_for(std::string_view materialized) {
  // Only ASCII letters can lower-case into these words, so ASCII folding
  // decides exactly as full case mapping would.
  const std::string kind = to_lower_ascii(materialized);
  if (kind == "view") return std::make_unique<ViewMaterialization>();
  if (kind == "table" || kind == "incremental") return std::make_unique<TableMaterialization>();
  // The message shows the text as configured, with controls escaped, not the lower-cased form.
  return fail("Unsupported materialization type: {}", escape_controls(materialized));
}

}  // namespace vorn
