#include "base/ordered_pipeline.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <vector>

#include "base/worker_pool.hpp"

namespace vorn {

namespace {

// Every pool thread that joins runs `work`: claim the next piece, plan it,
// produce it, then consume whatever is due. There is no consumer thread of
// its own: the thread that finishes the piece due next consumes it and
// every following piece that is ready ("combining"), while the others go
// on producing.
//
// Why it cannot deadlock. Pieces are claimed and planned in order under
// `plan_mutex`; the claimer of piece i waits there until its slot is free,
// i.e. until piece i - window has been consumed. Take the lowest piece m
// not consumed yet. Its slot is free (m - window < m was consumed). If m
// is not claimed yet, no later piece is either, so no thread is busy with
// a piece and one of them (the calling thread at least, which stays until
// the pieces run out) claims m and plans it without waiting. Producing m
// waits for nothing; once it is ready, either a consumer is active (it
// checks for m under `mutex` before it gives up the role) or m's producer
// takes the role. So m is consumed, and so on for every piece. A waiting
// claimer holds `plan_mutex`, but consumers and producers never take it,
// and the lock order is always `plan_mutex` then `mutex`.
struct Pipeline {
  Pipeline(std::size_t window_, const std::function<bool(std::size_t, std::size_t)>& plan_,
           const std::function<void(std::size_t, std::size_t)>& produce_,
           const std::function<bool(std::size_t, std::size_t)>& consume_)
      : window(window_), plan(plan_), produce(produce_), consume(consume_), ready(window_, 0) {}

  std::size_t window;
  const std::function<bool(std::size_t, std::size_t)>& plan;
  const std::function<void(std::size_t, std::size_t)>& produce;
  const std::function<bool(std::size_t, std::size_t)>& consume;

  std::mutex plan_mutex;
  std::size_t next_plan = 0;  // guarded by plan_mutex
  bool plan_done = false;     // guarded by plan_mutex

  std::mutex mutex;
  std::condition_variable slot_free;
  std::size_t next_consume = 0;      // guarded by mutex
  std::vector<char> ready;           // per slot; guarded by mutex
  bool consuming = false;            // a thread holds the consumer role; guarded by mutex
  bool consume_failed = false;       // guarded by mutex
  std::exception_ptr error;          // guarded by mutex
  std::atomic<bool> stopped{false};  // written under mutex

  // Call with `mutex` held.
  void stop_locked() {
    stopped.store(true, std::memory_order_relaxed);
    slot_free.notify_all();
  }

  void fail(std::exception_ptr e) {
    std::lock_guard lock(mutex);
    if (!error) error = e;
    stop_locked();
  }

  // Claims and plans the next piece; false when there is none to work on.
  bool claim(std::size_t& index) {
    std::lock_guard plan_lock(plan_mutex);
    if (plan_done) return false;
    const std::size_t i = next_plan;
    {
      std::unique_lock lock(mutex);
      slot_free.wait(lock, [&] {
        return stopped.load(std::memory_order_relaxed) || i < next_consume + window;
      });
      if (stopped.load(std::memory_order_relaxed)) {
        plan_done = true;
        return false;
      }
    }
    bool more = false;
    try {
      more = plan(i, i % window);
    } catch (...) {
      fail(std::current_exception());
    }
    if (!more) {
      plan_done = true;
      return false;
    }
    next_plan = i + 1;
    index = i;
    return true;
  }

  // Consumes the ready pieces that are due; call with `lock` held and the
  // consumer role taken.
  void consume_ready(std::unique_lock<std::mutex>& lock) {
    while (!stopped.load(std::memory_order_relaxed) && ready[next_consume % window]) {
      const std::size_t i = next_consume;
      const std::size_t slot = i % window;
      lock.unlock();
      bool ok = false;
      std::exception_ptr e;
      try {
        ok = consume(i, slot);
      } catch (...) {
        e = std::current_exception();
      }
      lock.lock();
      ready[slot] = 0;
      ++next_consume;
      if (e && !error) error = e;
      if (!ok) {
        if (!e) consume_failed = true;
        stop_locked();
      } else {
        slot_free.notify_all();
      }
    }
    consuming = false;
  }

  void work() {
    std::size_t i = 0;
    while (claim(i)) {
      if (stopped.load(std::memory_order_relaxed)) return;
      try {
        produce(i, i % window);
      } catch (...) {
        fail(std::current_exception());
        return;
      }
      std::unique_lock lock(mutex);
      ready[i % window] = 1;
      if (consuming) continue;  // the active consumer takes it when it is due
      consuming = true;
      consume_ready(lock);
    }
  }
};

}  // namespace

bool run_ordered_pipeline(std::size_t window,
                          const std::function<bool(std::size_t, std::size_t)>& plan,
                          const std::function<void(std::size_t, std::size_t)>& produce,
                          const std::function<bool(std::size_t, std::size_t)>& consume) {
  window = std::max<std::size_t>(window, 1);
  Pipeline p(window, plan, produce, consume);
  WorkerPool& pool = WorkerPool::global();
  // More threads than slots would only wait for slots.
  const std::size_t threads = std::min(pool.size(), window);
  pool.for_each_index(
      threads, [&](std::size_t) { p.work(); }, threads);
  if (p.error) std::rethrow_exception(p.error);
  return !p.consume_failed;
}

}  // namespace vorn
