#pragma once

// A fake warehouse in a child process of its own, for tests of how much
// memory the client holds: what the server allocates (the bodies it serves,
// its copies of them, its threads' buffers) is the child's, so the
// allocation counter of the test process (support/allocation_peak) sees the
// client alone.
//
// The child is forked before it makes the server, so the server's memory
// never lives in the test process. Make it before the test starts threads
// of its own: a fork copies only the thread that calls it.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "connector/fake_warehouse.hpp"

namespace vorn::testing {

class ForkedWarehouse {
 public:
  // `setup` runs in the child on the fresh server, before it is reported
  // ready: routes, faults, users.
  ForkedWarehouse(std::optional<TlsFiles> tls, const std::function<void(FakeWarehouse&)>& setup) {
    // A client that hangs up on the child, or the child on the client,
    // must not end the test program.
    signal(SIGPIPE, SIG_IGN);
    int to_child[2];
    int from_child[2];
    if (pipe(to_child) != 0) throw std::runtime_error("pipe failed");
    if (pipe(from_child) != 0) {
      close(to_child[0]);
      close(to_child[1]);
      throw std::runtime_error("pipe failed");
    }
    tls_ = tls.has_value();
    pid_ = fork();
    if (pid_ < 0) {
      for (const int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) close(fd);
      throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
      close(to_child[1]);
      close(from_child[0]);
      serve(to_child[0], from_child[1], std::move(tls), setup);
    }
    close(to_child[0]);
    close(from_child[1]);
    control_ = to_child[1];
    int port = 0;
    const bool ready = read_all(from_child[0], &port, sizeof(port));
    close(from_child[0]);
    if (!ready || port <= 0) {
      stop();
      throw std::runtime_error("the forked fake warehouse did not start");
    }
    port_ = port;
  }
  ~ForkedWarehouse() { stop(); }
  ForkedWarehouse(const ForkedWarehouse&) = delete;
  ForkedWarehouse& operator=(const ForkedWarehouse&) = delete;

  int port() const { return port_; }
  std::string host() const { return "127.0.0.1"; }
  std::string base_url() const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
  }
  std::string url(std::string_view target) const { return base_url() + std::string(target); }

 private:
  static bool read_all(int fd, void* data, std::size_t size) {
    auto* at = static_cast<char*>(data);
    while (size > 0) {
      const ssize_t got = read(fd, at, size);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      at += got;
      size -= static_cast<std::size_t>(got);
    }
    return true;
  }

  // The child: serves until the parent closes its end of `control`, then
  // ends at once, without unwinding (the server would wait for the
  // parent's kept-alive connections).
  [[noreturn]] static void serve(int control, int ready, std::optional<TlsFiles> tls,
                                 const std::function<void(FakeWarehouse&)>& setup) {
    try {
      auto* server = new FakeWarehouse(std::move(tls));
      setup(*server);
      const int port = server->port();
      if (write(ready, &port, sizeof(port)) != static_cast<ssize_t>(sizeof(port))) _exit(1);
      close(ready);
      char byte = 0;
      while (true) {
        const ssize_t got = read(control, &byte, 1);
        if (got == 0 || (got < 0 && errno != EINTR)) break;
      }
      _exit(0);
    } catch (...) {
      _exit(1);
    }
  }

  void stop() {
    if (control_ >= 0) close(control_);
    control_ = -1;
    if (pid_ > 0) {
      int status = 0;
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
    pid_ = -1;
  }

  pid_t pid_ = -1;
  int control_ = -1;
  int port_ = 0;
  bool tls_ = false;
};

}  // namespace vorn::testing
