#pragma once

// The lying chunks' fake warehouse (support/lying_chunks) in a process of
// its own, for the test and the benchmark of how much memory the client
// holds: what the server allocates (the bodies it serves, its copies of
// them, its threads' buffers) is that process's, so the allocation counter
// of this one (support/allocation_peak) sees the client alone.
//
// The server is a program of its own (support/lying_chunks_server), started
// with exec: a fork of a process that has threads would copy locks they hold.

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "connector/fake_warehouse.hpp"
#include "support/child_process.hpp"

namespace vorn::testing {

class LyingChunksProcess {
 public:
  // Serves chunks that lie about `cap`, over HTTPS with `tls`.
  LyingChunksProcess(std::optional<TlsFiles> tls, std::size_t cap) : tls_(tls.has_value()) {
    // A client that hangs up on the server, or the server on the client,
    // must not end this program.
    signal(SIGPIPE, SIG_IGN);
    Pipe control;
    Pipe ready;
    if (!control.open() || !ready.open()) throw std::runtime_error("pipe failed");
    SpawnSpec spec{VORN_LYING_CHUNKS_SERVER,
                   {"lying_chunks_server", std::to_string(cap)},
                   {{control.read_end(), STDIN_FILENO}, {ready.write_end(), STDOUT_FILENO}}};
    if (tls) spec.argv.insert(spec.argv.end(), {tls->certificate, tls->private_key});
    pid_ = spawn(spec);
    if (pid_ < 0) throw std::runtime_error("the lying chunks server did not start");
    control_ = control.release_write_end();
    ready.close_write_end();
    std::string port;
    char c = 0;
    while (true) {
      const ssize_t got = ::read(ready.read_end(), &c, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0 || c == '\n') break;
      port += c;
    }
    port_ = std::atoi(port.c_str());
    if (c != '\n' || port_ <= 0) {
      stop();
      throw std::runtime_error("the lying chunks server did not start");
    }
  }
  ~LyingChunksProcess() { stop(); }
  LyingChunksProcess(const LyingChunksProcess&) = delete;
  LyingChunksProcess& operator=(const LyingChunksProcess&) = delete;

  int port() const { return port_; }
  std::string host() const { return "127.0.0.1"; }
  std::string base_url() const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
  }
  std::string url(std::string_view target) const { return base_url() + std::string(target); }

 private:
  // The server ends when its standard input does.
  void stop() {
    if (control_ >= 0) ::close(control_);
    control_ = -1;
    if (pid_ > 0) wait_for(pid_);
    pid_ = -1;
  }

  pid_t pid_ = -1;
  int control_ = -1;
  int port_ = 0;
  bool tls_ = false;
};

}  // namespace vorn::testing
