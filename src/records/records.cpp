/*
 * Formats the manifest's node and test identifiers and lineage nodes with fmt::format, and takes
 * model and source node identifiers apart again. The parsers return views into the given
 * identifier, so that text must outlive their results.
 */
#include "records/records.hpp"

#include <fmt/format.h>

namespace vorn {

std::string_view format_test_type(TestType type) {
  return type == TestType::Generic ? "Generic" : "Singular";
}

LineageNode model_lineage_node(std::string_view model, std::string_view path) {
  return LineageNode{"model", std::string(model), JsonValue::Object{{"path", std::string(path)}}};
}

LineageNode source_lineage_node(std::string_view source, std::string_view table) {
  return LineageNode{
      "source", std::string(table),
      JsonValue::Object{{"source", std::string(source)}, {"table", std::string(table)}}};
}

std::string model_node_id(std::string_view project, std::string_view model) {
  return fmt::format("model.{}.{}", project, model);
}

std::string source_node_id(std::string_view project, std::string_view source,
                           std::string_view table) {
  return fmt::format("source.{}.{}.{}", project, source, table);
}

std::string macro_node_id(std::string_view project, std::string_view macro) {
  return fmt::format("macro.{}.{}", project, macro);
}

// Peels "model.", then the project, then one "." and returns the rest: for project "shop",
// "model.shop.orders.v2" gives "orders.v2", but "model.shopx.orders" gives nullopt because "x" is
// not a dot.
std::optional<std::string_view> model_name_of_id(std::string_view id, std::string_view project) {
  constexpr std::string_view kModelPrefix = "model.";
  if (!id.starts_with(kModelPrefix)) return std::nullopt;
  id.remove_prefix(kModelPrefix.size());
  if (!id.starts_with(project)) return std::nullopt;
  id.remove_prefix(project.size());
  if (!id.starts_with('.')) return std::nullopt;
  id.remove_prefix(1);
  return id;
}

std::optional<std::pair<std::string_view, std::string_view>> source_table_of_id(
    std::string_view id) {
  constexpr std::string_view kSourcePrefix = "source.";
  if (!id.starts_with(kSourcePrefix)) return std::nullopt;
  // The four pieces are "source", the project (not checked), the source and the table. A dot
  // inside the fourth piece cuts it there: "source.p.raw.orders.x" gives ("raw", "orders").
  std::string_view pieces[4];
  for (std::string_view& piece : pieces) {
    std::size_t dot = id.find('.');
    piece = id.substr(0, dot);
    if (dot == std::string_view::npos) {
      if (&piece != &pieces[3]) return std::nullopt;  // fewer than four pieces
      id = {};
    } else {
      id.remove_prefix(dot + 1);
    }
  }
  return std::pair{pieces[2], pieces[3]};
}

std::string singular_test_id(std::string_view project, std::string_view file_stem) {
  return fmt::format("singular_test_{}_{}", project, file_stem);
}

std::string model_test_id(std::string_view project, std::string_view model,
                          const std::optional<std::string>& column, std::string_view test) {
  // With a column, it goes between the model and the test: ("p", "m", "c", "unique") gives
  // "test_p_m_c_unique"; without one, "test_p_m_unique".
  if (column) return fmt::format("test_{}_{}_{}_{}", project, model, *column, test);
  return fmt::format("test_{}_{}_{}", project, model, test);
}

std::string source_test_id(std::string_view project, std::string_view source,
                           std::string_view table, const std::optional<std::string>& column,
                           std::string_view test) {
  // The same as model_test_id with the source and the table in place of the model.
  if (column) return fmt::format("test_{}_{}_{}_{}_{}", project, source, table, *column, test);
  return fmt::format("test_{}_{}_{}_{}", project, source, table, test);
}

}  // namespace vorn
