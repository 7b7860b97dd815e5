#pragma once

#include <string_view>

#include "base/error.hpp"
#include "commands/options.hpp"
#include "records/records.hpp"

namespace vorn {

// `macros list`: the project's macros with what each references, uses and
// calls.
Status list_macros(const MacrosListCmd& options, const TarqManifest& manifest);

// `macros usage`: the models whose SQL calls one macro.
Status show_macro_usage(std::string_view macro_name, const TarqManifest& manifest);

// `macros locate`: where one macro is defined and what it depends on.
Status locate_macro(std::string_view macro_name, const TarqManifest& manifest);

}  // namespace vorn
