#pragma once

#include <string>

#include "base/error.hpp"

namespace vorn::cli {

// The report of a failed command, as written to standard error: "Error: "
// and the message; then, when there are causes, a blank line, "Caused by:"
// and the causes, outermost first. One cause is indented by four spaces;
// several are numbered from 0 ("    0: text"). Ends with a line break.
// Control characters in the texts are escaped (base/escape), all but tabs
// and line feeds.
std::string format_error_report(const Error& error);

// The report of output that could not be written to standard output, with
// the system's reason for error number `errnum` (none for 0): "Error:
// cannot write to standard output: No space left on device (os error 28)".
std::string write_failure_report(int errnum);

}  // namespace vorn::cli
