#include "cli/dispatch.hpp"

namespace vorn::cli {

Status dispatch(const Cli&) { return fail("this command is not built yet"); }

}  // namespace vorn::cli
