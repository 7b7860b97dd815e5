#include "base/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <mutex>
#include <numeric>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace vorn {
namespace {

TEST(WorkerPool, ResultsComeBackInInputOrder) {
  std::vector<int> items(10000);
  std::iota(items.begin(), items.end(), 0);
  auto out = parallel_map(items, [](int i) { return i * 2; });
  ASSERT_EQ(out.size(), items.size());
  for (int i = 0; i < 10000; ++i) EXPECT_EQ(out[i], i * 2);
  EXPECT_FALSE(WorkerPool::set_size(3));  // the pool exists now
}

TEST(WorkerPool, OneFailingItemSkipsNoOther) {
  std::vector<int> items(200);
  std::iota(items.begin(), items.end(), 0);
  auto out = parallel_map(items, [](int i) -> Result<int> {
    if (i % 7 == 3) throw std::runtime_error("boom");
    if (i % 7 == 4) return fail("bad {}", i);
    return i;
  });
  for (int i = 0; i < 200; ++i) {
    if (i % 7 == 3) {
      ASSERT_FALSE(out[i].has_value());
      EXPECT_EQ(out[i].error().message(), "boom");
    } else if (i % 7 == 4) {
      ASSERT_FALSE(out[i].has_value());
    } else {
      EXPECT_EQ(*out[i], i);
    }
  }
  std::atomic<int> ran{0};
  EXPECT_THROW(WorkerPool::global().for_each_index(50,
                                                   [&](std::size_t i) {
                                                     ++ran;
                                                     if (i == 0) throw std::runtime_error("x");
                                                   }),
               std::runtime_error);
  EXPECT_EQ(ran.load(), 50);
}

TEST(WorkerPool, ConcurrencyCapIsHonouredAndNestingWorks) {
  std::atomic<int> active{0}, peak{0};
  WorkerPool::global().for_each_index(
      64,
      [&](std::size_t) {
        int now = ++active;
        int p = peak.load();
        while (now > p && !peak.compare_exchange_weak(p, now)) {
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        --active;
      },
      2);
  EXPECT_LE(peak.load(), 2);

  std::vector<int> outer(8, 0);
  auto sums = parallel_map(outer, [](int) {
    std::vector<int> inner(100, 1);
    auto r = parallel_map(inner, [](int v) { return v; });
    return std::accumulate(r.begin(), r.end(), 0);
  });
  for (int s : sums) EXPECT_EQ(s, 100);
}

// Starts real threads, save the `refused`-th start, which fails as the
// system refuses a thread; counts the threads started and those that ended.
struct RefusingStarter {
  int refused;
  std::atomic<int> attempts{0};
  std::atomic<int> started{0};
  std::atomic<int> finished{0};

  WorkerPool::ThreadStarter starter() {
    return [this](std::function<void()> body) {
      if (++attempts == refused) throw std::system_error(EAGAIN, std::generic_category());
      ++started;
      return std::thread([this, body = std::move(body)] {
        body();
        ++finished;
      });
    };
  }
};

TEST(WorkerPool, AThreadTheSystemRefusesStopsTheOthersAndNamesWhatFailed) {
  // The third of four helper threads cannot start: the two before it are
  // stopped and joined before the error leaves the constructor.
  RefusingStarter third{3};
  try {
    WorkerPool pool(5, third.starter());
    ADD_FAILURE() << "the pool started";
  } catch (const ErrorException& e) {
    EXPECT_EQ(e.error(),
              Error("Failed to start thread 3/4 of the worker pool", {os_error_text(EAGAIN)}));
    EXPECT_STREQ(e.what(), "Failed to start thread 3/4 of the worker pool");
  }
  EXPECT_EQ(third.started.load(), 2);
  EXPECT_EQ(third.finished.load(), 2);

  // With every thread granted the pool works and joins them when it goes.
  RefusingStarter none{0};
  {
    WorkerPool pool(4, none.starter());
    EXPECT_EQ(pool.size(), 4u);
    std::atomic<int> ran{0};
    pool.for_each_index(100, [&](std::size_t) { ++ran; });
    EXPECT_EQ(ran.load(), 100);
  }
  EXPECT_EQ(none.started.load(), 3);
  EXPECT_EQ(none.finished.load(), 3);
}

// A limited pool runs its jobs on its first threads only, and on all of them
// again once the limit is lifted.
TEST(WorkerPool, LimitKeepsJobsToTheFirstThreads) {
  WorkerPool& pool = WorkerPool::global();
  const std::size_t all = pool.size();
  const auto threads_used = [&](std::size_t max_concurrency) {
    std::mutex mutex;
    std::set<std::thread::id> ids;
    pool.for_each_index(
        200,
        [&](std::size_t) {
          std::this_thread::sleep_for(std::chrono::microseconds(300));
          std::lock_guard lock(mutex);
          ids.insert(std::this_thread::get_id());
        },
        max_concurrency);
    return ids;
  };
  EXPECT_EQ(pool.limit(1), all);
  EXPECT_EQ(pool.size(), 1u);
  EXPECT_EQ(threads_used(0), std::set{std::this_thread::get_id()});
  if (all >= 3) {
    // The same two threads every time, the caller one of them.
    EXPECT_EQ(pool.limit(2), 1u);
    std::set<std::thread::id> seen;
    for (int round = 0; round < 5; ++round) seen.merge(threads_used(0));
    EXPECT_LE(seen.size(), 2u);
    EXPECT_TRUE(seen.contains(std::this_thread::get_id()));
  }
  // Beyond the pool's threads, or below one, the limit is clamped.
  pool.limit(all + 10);
  EXPECT_EQ(pool.size(), all);
  pool.limit(0);
  EXPECT_EQ(pool.size(), 1u);
  pool.limit(all);
  if (all >= 3) {
    EXPECT_GT(threads_used(0).size(), 2u);
  }
}

}  // namespace
}  // namespace vorn
