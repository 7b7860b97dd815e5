#pragma once

// Thread starts for a runtime under a process limit: the `refused`-th start
// fails as the system refuses a thread (EAGAIN), every other one starts a
// real thread. Counts the threads started and those that ran to their end,
// so a test can tell that none was left behind.

#include <atomic>
#include <cerrno>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>

#include "connector/runtime.hpp"

namespace vorn::testing {

class LimitedThreads {
 public:
  explicit LimitedThreads(int refused) : refused_(refused) {}
  LimitedThreads(const LimitedThreads&) = delete;
  LimitedThreads& operator=(const LimitedThreads&) = delete;

  connector::ThreadStarter starter() {
    return [this](std::function<void()> body) {
      if (++attempts_ == refused_) throw std::system_error(EAGAIN, std::generic_category());
      ++started_;
      return std::thread([this, body = std::move(body)] {
        body();
        ++finished_;
      });
    };
  }

  int started() const { return started_; }
  int finished() const { return finished_; }

 private:
  const int refused_;
  std::atomic<int> attempts_{0};
  std::atomic<int> started_{0};
  std::atomic<int> finished_{0};
};

}  // namespace vorn::testing
