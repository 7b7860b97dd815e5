#pragma once

#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace vorn {

// The process-wide data-parallel worker pool. Created on first use with one
// thread per processor unless `set_size` was called before. Workers sleep on
// a condition variable while there is nothing to do; the calling thread works
// on its own job too, so nested use cannot deadlock.
class WorkerPool {
 public:
  // Starts one thread running `body`; throws std::system_error when the
  // system refuses one.
  using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

  // The global pool, made on first use. A pool whose threads cannot all
  // start throws ErrorException naming the thread, with the system's reason
  // as its cause; the threads already started are stopped and joined first.
  static WorkerPool& global();

  // Sets the number of threads of the global pool. Only possible before the
  // pool first exists; returns false afterwards.
  static bool set_size(std::size_t threads);

  // The threads that take part in jobs: all of them, or as many as `limit`
  // lets.
  std::size_t size() const;

  // Lets only the first `threads` of the pool's threads (the calling thread
  // included, at least one) take part in the jobs that follow, until the
  // next call; returns the number before. Every thread that works touches a
  // heap of its own, several MiB of memory that is not given back, so a
  // small piece of work is better left to fewer of them.
  std::size_t limit(std::size_t threads);

  // Runs `fn(i)` for every i in [0, n), at most `max_concurrency` items at
  // the same time (0: as many as the pool has threads), and returns when all
  // are done. An exception thrown by one item does not stop the others; the
  // first one is rethrown after all items have run.
  void for_each_index(std::size_t n, const std::function<void(std::size_t)>& fn,
                      std::size_t max_concurrency = 0);

  // A pool of `threads` (the calling thread counts as one), its threads
  // started by `start` (std::thread when empty). Fails as global() does.
  explicit WorkerPool(std::size_t threads, ThreadStarter start = {});
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

 private:
  void stop_and_join();
  struct Impl;
  Impl* impl_;
  std::vector<std::thread> threads_;
};

namespace detail {
template <typename T>
struct is_expected : std::false_type {};
template <typename T, typename E>
struct is_expected<std::expected<T, E>> : std::true_type {};
template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};
}  // namespace detail

// `fn` applied to every item on the global pool; the results come back in the
// order of `items`. When `fn` returns a Result, an exception in one item
// becomes that item's error; when it returns an optional, an empty value.
template <typename T, typename F>
auto parallel_map(const std::vector<T>& items, F&& fn, std::size_t max_concurrency = 0) {
  using R = std::decay_t<std::invoke_result_t<F&, const T&>>;
  // Results that can be default-constructed are written straight into their
  // place; others go through an optional slot first. Large lists of records
  // would otherwise be moved through a second buffer.
  constexpr bool kDirect = std::is_default_constructible_v<R> && std::is_move_assignable_v<R>;
  using Slot = std::conditional_t<kDirect, R, std::optional<R>>;
  std::vector<Slot> slots(items.size());
  const auto store = [&](std::size_t i, auto&& value) {
    if constexpr (kDirect) {
      slots[i] = R(std::forward<decltype(value)>(value));
    } else {
      slots[i].emplace(std::forward<decltype(value)>(value));
    }
  };
  WorkerPool::global().for_each_index(
      items.size(),
      [&](std::size_t i) {
        if constexpr (detail::is_expected<R>::value || detail::is_optional<R>::value) {
          try {
            store(i, fn(items[i]));
          } catch (const std::exception& e) {
            if constexpr (detail::is_expected<R>::value) {
              store(i, std::unexpected(Error(e.what())));
            } else {
              store(i, std::nullopt);
            }
          }
        } else {
          store(i, fn(items[i]));
        }
      },
      max_concurrency);
  if constexpr (kDirect) {
    return slots;
  } else {
    std::vector<R> results;
    results.reserve(items.size());
    for (auto& s : slots) results.push_back(std::move(*s));
    return results;
  }
}

}  // namespace vorn
