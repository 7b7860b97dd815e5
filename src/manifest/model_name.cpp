/*
 * Turns a model name typed by a user into the form used for lookup, and builds the error for a
 * name that is not in the manifest.
 */
#include "manifest/model_name.hpp"

#include <fmt/format.h>

#include "base/escape.hpp"

namespace vorn {

std::string normalize_model_name(std::string_view name) {
  // For example, "orders.sql.sql" becomes "orders.sql", and "Orders.SQL" is left as it is.
  if (name.size() >= 4 && name.ends_with(".sql")) name.remove_suffix(4);
  return std::string(name);
}

Error model_not_found_error(std::string_view name) {
  return Error(fmt::format("Model '{}' not found in manifest", escape_controls(name)));
}

}  // namespace vorn
