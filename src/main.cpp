#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "base/signal_cleanup.hpp"
#include "cli/cli_main.hpp"

namespace {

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
  // process.
  std::signal(SIGPIPE, SIG_IGN);
  // Ctrl-C, SIGTERM or SIGHUP during a save leaves no temporary file behind.
  vorn::install_signal_cleanup();
  return vorn::cli::cli_main(argc, argv);
}
