/*
 * A minimal HTTP proxy on a loopback ephemeral port for tests. An acceptor thread hands each
 * connection to its own worker, which records the request line and answers plain requests itself
 * with a fixed body. CONNECT requests are tunnelled, but only to loopback targets. Client and
 * upstream sockets are tracked under the mutex, so the destructor can shut them down to wake
 * blocked workers before joining them.
 */
#include "connector/loopback_proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace vorn::testing {

namespace {

// Returns a connected descriptor, or -1 after closing the socket when connect fails.
int connect_loopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool send_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    // MSG_NOSIGNAL stops a peer that has hung up from raising SIGPIPE; any error or zero-byte send
    // returns false.
    const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

LoopbackProxy::LoopbackProxy() {
  listener_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(listener_, 16) != 0) {
    throw std::runtime_error("the test proxy could not listen");
  }
  socklen_t length = sizeof(address);
  getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] {
    // accept blocks until a client arrives, or until the destructor shuts the listener down and
    // accept fails, which ends the loop.
    while (!stopping_) {
      const int client = accept(listener_, nullptr, nullptr);
      if (client < 0) break;
      std::scoped_lock lock(mutex_);
      sockets_.push_back(client);
      workers_.emplace_back([this, client] { serve(client); });
    }
  });
}

LoopbackProxy::~LoopbackProxy() {
  // Order matters: shutting the listener down wakes accept so the acceptor can be joined before
  // the worker list is taken. Shutting down every tracked socket then makes blocked recv calls in
  // the workers return.
  stopping_ = true;
  shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  close(listener_);
  std::vector<std::thread> workers;
  {
    std::scoped_lock lock(mutex_);
    for (const int fd : sockets_) shutdown(fd, SHUT_RDWR);
    workers.swap(workers_);
  }
  for (std::thread& worker : workers) worker.join();
  for (const int fd : sockets_) close(fd);
}

std::vector<std::string> LoopbackProxy::request_lines() const {
  std::scoped_lock lock(mutex_);
  return lines_;
}

void LoopbackProxy::serve(int client) {
  std::string head;
  char buffer[16384];
  // Reads until the blank line that ends the head; a client that closes first gets no reply.
  while (head.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = recv(client, buffer, sizeof(buffer), 0);
    if (n <= 0) return;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  const std::string line = head.substr(0, head.find("\r\n"));
  {
    std::scoped_lock lock(mutex_);
    lines_.push_back(line);
  }
  const std::string target = line.substr(line.find(' ') + 1, line.rfind(' ') - line.find(' ') - 1);

  // Plain proxied requests are answered here with no upstream, echoing the target in the body.
  if (!line.starts_with("CONNECT ")) {
    const std::string body = "proxied " + target;
    send_all(client,
             "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n"
             "Content-Length: " +
                 std::to_string(body.size()) + "\r\n\r\n" + body);
    shutdown(client, SHUT_WR);
    return;
  }
  // Only loopback targets: the tests' traffic never leaves the machine.
  const std::size_t colon = target.rfind(':');
  if (target.substr(0, colon) != "127.0.0.1") {
    send_all(client, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
    return;
  }
  const int upstream = connect_loopback(std::stoi(target.substr(colon + 1)));
  if (upstream < 0) {
    send_all(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
    return;
  }
  {
    std::scoped_lock lock(mutex_);
    sockets_.push_back(upstream);
  }
  send_all(client, "HTTP/1.1 200 Connection established\r\n\r\n");
  // Bytes after the request head already belong to the tunnel.
  const std::string early = head.substr(head.find("\r\n\r\n") + 4);
  if (!early.empty() && !send_all(upstream, early)) return;

  // Relays in both directions, polling with a 100 ms timeout so stopping_ is checked again; a
  // closed side or a failed send ends the tunnel.
  pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
  while (!stopping_) {
    if (poll(fds, 2, 100) < 0) break;
    bool closed = false;
    for (int i = 0; i < 2; ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t n = recv(fds[i].fd, buffer, sizeof(buffer), 0);
      if (n <= 0 || !send_all(fds[1 - i].fd, std::string(buffer, static_cast<std::size_t>(n)))) {
        closed = true;
      }
    }
    if (closed) break;
  }
  shutdown(client, SHUT_RDWR);
  shutdown(upstream, SHUT_RDWR);
}

}  // namespace vorn::testing
