#pragma once

#include <string>

#include "base/error.hpp"

namespace vorn::cli {

// The report of a failed command, as written to standard error: "Error: "
// and the message; then, when there are causes, a blank line, "Caused by:"
// and the causes, outermost first. One cause is indented by four spaces;
// several are numbered from 0 ("    0: text"). Ends with a line break.
std::string format_error_report(const Error& error);

}  // namespace vorn::cli
