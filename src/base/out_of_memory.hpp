#pragma once

// Memory that runs out ends the process at once, as a failed command ends.
// An allocation can fail on any thread and inside code that cannot pass an
// error on (a destructor, a function that must not throw, a reader that
// leaves out a file it could not read), so the failure is not turned into an
// error that travels: it would end as an abort, or as a manifest that lacks
// a file.

#include <string_view>

namespace vorn {

// The message a command that ran out of memory fails with.
inline constexpr std::string_view kOutOfMemory = "out of memory";

// Removes the files registered for removal on a signal
// (base/signal_cleanup.hpp), writes "Error: out of memory" to standard error
// and exits with status 1: no unwinding, no flushing, nothing allocated. Safe
// on any thread; when several threads run out together, one reports and the
// others wait for the end.
[[noreturn]] void exit_out_of_memory() noexcept;

// Makes a failing operator new end the process so (its new handler). An
// allocator whose operator new does not ask the handler needs a hook of its
// own (src/main.cpp).
void install_out_of_memory_exit();

}  // namespace vorn
