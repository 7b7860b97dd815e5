#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorn::testing {

// A small proxy on 127.0.0.1 for the transport tests. CONNECT requests to
// 127.0.0.1 are tunnelled to their target; any other request (a plain HTTP
// proxy request in absolute form) is answered by the proxy itself with
// "proxied <target>", so a test can tell that it went through the proxy.
class LoopbackProxy {
 public:
  LoopbackProxy();
  ~LoopbackProxy();
  LoopbackProxy(const LoopbackProxy&) = delete;
  LoopbackProxy& operator=(const LoopbackProxy&) = delete;

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The first line of every request received, in order.
  std::vector<std::string> request_lines() const;

 private:
  void serve(int client);

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_ = false;
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<int> sockets_;
  std::vector<std::thread> workers_;
};

}  // namespace vorn::testing
