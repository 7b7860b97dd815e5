#pragma once

// How a model name typed by a user is looked up, and the error when it is
// not a model. The analyses and the report commands share both.

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace vorn {

// A model name as typed, with one trailing ".sql" (exact bytes) removed.
std::string normalize_model_name(std::string_view name);

// "Model '{}' not found in manifest", the name's control characters escaped
// (base/escape): it may come from another report, and so from a project file.
Error model_not_found_error(std::string_view name);

}  // namespace vorn
