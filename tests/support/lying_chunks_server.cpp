// A fake warehouse that serves lying chunks (support/lying_chunks), as a
// program of its own, for support/lying_chunks_process:
//
//   lying_chunks_server <cap in bytes> [<certificate> <private key>]
//
// It writes its port and a line feed to standard output once it listens,
// then serves until standard input ends, and ends at once, without unwinding
// (the server would wait for the client's kept-alive connections).

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "support/lying_chunks.hpp"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    std::fprintf(stderr, "usage: lying_chunks_server <cap> [<certificate> <private key>]\n");
    return 2;
  }
  const std::size_t cap = std::strtoull(argv[1], nullptr, 10);
  std::optional<vorn::testing::TlsFiles> tls;
  if (argc == 4) tls = vorn::testing::TlsFiles{argv[2], argv[3]};
  try {
    auto* server = new vorn::testing::FakeWarehouse(std::move(tls));
    vorn::testing::serve_lying_chunks(*server, cap);
    const std::string port = std::to_string(server->port()) + "\n";
    if (::write(STDOUT_FILENO, port.data(), port.size()) != static_cast<ssize_t>(port.size())) {
      ::_exit(1);
    }
    ::close(STDOUT_FILENO);
    char byte = 0;
    while (true) {
      const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
      if (got == 0 || (got < 0 && errno != EINTR)) break;
    }
    ::_exit(0);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lying_chunks_server: %s\n", e.what());
    ::_exit(1);
  }
}
