/*
 * Ends the process when allocation fails: removes registered files, writes one report to standard
 * error with raw write calls and calls _exit(1); the new handler leads here.
 */
#include "base/out_of_memory.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <new>

#include "base/signal_cleanup.hpp"

namespace vorn {

void exit_out_of_memory() noexcept {
  static std::atomic<bool> reporting{false};
  // Only the first caller reports; any later caller waits in pause until that _exit ends the
  // process.
  if (reporting.exchange(true)) {
    for (;;) ::pause();
  }
  remove_registered_files();
  static constexpr char kReport[] = "Error: out of memory\n";
  const char* p = kReport;
  std::size_t left = sizeof kReport - 1;
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  ::_exit(1);
}

void install_out_of_memory_exit() {
  std::set_new_handler([] { exit_out_of_memory(); });
}

}  // namespace vorn
