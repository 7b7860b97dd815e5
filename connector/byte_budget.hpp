#pragma once

// Bytes that several takers draw from one bound together: a result's chunk
// bodies as they arrive on the I/O thread, and its gzip chunks' output as
// it grows on the runtime's workers. Once a take does not fit, the budget
// is spent for good: every later take is refused too, so that all the
// takers stop rather than share out what is left.

#include <atomic>
#include <cstddef>

namespace vorn::connector {

class ByteBudget {
 public:
  explicit ByteBudget(std::size_t cap) : cap_(cap) {}
  ByteBudget(const ByteBudget&) = delete;
  ByteBudget& operator=(const ByteBudget&) = delete;

  std::size_t cap() const { return cap_; }
  // The bytes taken and not given back.
  std::size_t used() const { return used_.load(std::memory_order_relaxed); }

  // Takes `bytes`. When they do not fit, or the budget is spent already,
  // nothing is taken and the budget is spent.
  bool take(std::size_t bytes) {
    if (spent_.load(std::memory_order_acquire)) return false;
    std::size_t used = used_.load(std::memory_order_relaxed);
    do {
      if (used > cap_ || bytes > cap_ - used) {
        spent_.store(true, std::memory_order_release);
        return false;
      }
    } while (!used_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
    return true;
  }

  // Bytes taken earlier that are held no more (a redirect's body, the part
  // of a compressed body that its output did not fill).
  void give_back(std::size_t bytes) { used_.fetch_sub(bytes, std::memory_order_relaxed); }

  // A take was refused: whatever draws from this budget is lost.
  bool spent() const { return spent_.load(std::memory_order_acquire); }

 private:
  const std::size_t cap_;
  std::atomic<std::size_t> used_{0};
  std::atomic<bool> spent_{false};
};

}  // namespace vorn::connector
