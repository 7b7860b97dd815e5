#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "base/signal_cleanup.hpp"
#include "cli/cli_main.hpp"

// The executable may be linked with mimalloc or with another allocator; a weak
// reference finds out which without a build switch.
#if __has_include(<mimalloc.h>)
#include <mimalloc.h>
#pragma weak mi_option_set
#define VORN_MIMALLOC_OPTIONS 1
#endif

namespace {

#ifdef VORN_MIMALLOC_OPTIONS
// The first touch of fresh memory was the largest cost of a build: about
// 20,000 page faults on 10,000 models, a third of its processor time. Large
// OS pages (transparent huge pages where the system offers them) and every
// segment committed at once bring that to about 500 faults, for some 17 MiB
// more at the peak (DESIGN.md, "Memory and speed").
void set_allocator_options() {
  if (&mi_option_set == nullptr) return;
  mi_option_set(mi_option_large_os_pages, 1);
  mi_option_set(mi_option_eager_commit_delay, 0);
}

// The allocator reads the large-page option when it starts, in its own
// library's initializer: only the executable's pre-initialization functions
// run before that.
[[gnu::section(".preinit_array"),
  gnu::used]] void (*const allocator_options)() = set_allocator_options;
#endif

// A standard stream that was closed when the process started is opened on the
// null device: otherwise the next file opened would take its number, and a
// report would be written into that file.
void reopen_closed_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = open("/dev/null", O_RDWR);
    if (opened < 0) std::abort();
    if (opened != fd) {
      if (dup2(opened, fd) < 0) std::abort();
      close(opened);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  reopen_closed_standard_streams();
  // A reader that goes away shows up as a failed write, not as the end of the
  // process; so does a file that reaches the size limit (EFBIG).
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  // Ctrl-C, SIGTERM or SIGHUP during a save leaves no temporary file behind.
  vorn::install_signal_cleanup();
  return vorn::cli::cli_main(argc, argv);
}
