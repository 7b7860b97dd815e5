/*
 * Exercises the connector's thread-pool runtime and its semaphore through their public behaviour.
 * Spawned tasks and block_on calls hand back results or error values instead of letting exceptions
 * escape. Dropping a handle leaves its task running, while shutdown cancels queued tasks and waits
 * for running ones. Latches and atomics fix the order of events between the test thread and the
 * workers rather than relying on timing. A virtual clock shows sleeps moving simulated time, and a
 * thread starter that refuses past a limit checks that construction failures unwind the workers
 * already started.
 */
#include "connector/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <stdexcept>
#include <system_error>

#include "support/limited_threads.hpp"

namespace vorn::connector {
namespace {

using namespace std::chrono_literals;

TEST(RuntimeTest, SpawnedTasksRunOnTheWorkersAndGiveTheirResults) {
  // Three workers for fifty tasks, so each worker runs several of them; each task also checks that
  // it runs on a worker thread.
  Runtime runtime(3);
  std::vector<JoinHandle<int>> handles;
  for (int i = 0; i < 50; ++i) {
    handles.push_back(runtime.spawn([i, &runtime] {
      EXPECT_TRUE(runtime.on_worker());
      return i * i;
    }));
  }
  for (int i = 0; i < 50; ++i) EXPECT_EQ(handles[i].join(), i * i);
  EXPECT_FALSE(runtime.on_worker());
  EXPECT_EQ(runtime.workers(), 3u);
}

TEST(RuntimeTest, ATaskThatThrowsGivesAJoinError) {
  Runtime runtime(1);
  // The explicit return type makes this a JoinHandle<int> even though the body only throws.
  auto handle = runtime.spawn([]() -> int { throw std::runtime_error("boom"); });
  const std::expected<int, JoinError> joined = handle.join();
  ASSERT_FALSE(joined.has_value());
  EXPECT_EQ(joined.error().kind, JoinError::Kind::Panicked);
  EXPECT_EQ(joined.error().message, "task ended abnormally: boom");

  // block_on reports failure as a Result<void> value rather than rethrowing, and a thrown value
  // that is not a std::exception still becomes an error.
  const Result<void> blocked = runtime.block_on([] { throw 7; });
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().message(), "task ended abnormally: unknown exception");
}

TEST(RuntimeTest, DroppingAHandleLeavesTheTaskRunning) {
  Runtime runtime(2);
  // started proves the task is running before its handle goes out of scope, and go keeps it
  // blocked until after that.
  std::latch started(1);
  std::latch go(1);
  std::atomic<bool> finished = false;
  {
    auto dropped = runtime.spawn([&] {
      started.count_down();
      go.wait();
      finished = true;
    });
  }
  // The handle is already destroyed while the task waits on go, so destroying it neither waited
  // for the task nor cancelled it.
  started.wait();
  go.count_down();
  // A later task on the same single queue only completes after the pool
  // got to it; wait for the dropped one through a fresh task's result.
  while (!finished) runtime.block_on([] {}).value();
  EXPECT_TRUE(finished);
}

TEST(RuntimeTest, BlockOnFromItsOwnWorkerIsAnErrorNotADeadlock) {
  Runtime runtime(1);
  // The inner block_on would wait on the one worker that is running it, so it must come back as an
  // error; that error arrives as the inner Result of a successful outer one.
  const Result<Result<int>> outer =
      runtime.block_on([&] { return runtime.block_on([] { return 1; }); });
  ASSERT_TRUE(outer.has_value());
  ASSERT_FALSE(outer->has_value());
  EXPECT_EQ(outer->error().message(),
            "block_on was called from a worker thread of its own runtime");

  // Another runtime may be entered from a worker.
  Runtime other(1);
  // other has its own worker, so waiting on it from this runtime's worker can make progress.
  EXPECT_EQ(runtime.block_on([&] { return other.block_on([] { return 2; }).value(); }), 2);
}

TEST(RuntimeTest, ATaskWaitingForOthersDoesNotStarveASingleWorker) {
  Runtime runtime(1);
  const Result<int> sum = runtime.block_on([&] {
    std::vector<JoinHandle<int>> parts;
    // The single worker is busy running this block_on task, so the four parts can only finish if
    // joining lets the worker run them meanwhile; the sum 1+2+3+4 = 10 shows it does.
    for (int i = 1; i <= 4; ++i) parts.push_back(runtime.spawn([i] { return i; }));
    int total = 0;
    for (auto& part : parts) total += part.join().value();
    return total;
  });
  EXPECT_EQ(sum, 10);
}

TEST(RuntimeTest, ShutdownCancelsTasksThatHaveNotStartedAndWaitsForRunningOnes) {
  // Held in a unique_ptr so the runtime can be destroyed on another thread through reset.
  auto runtime = std::make_unique<Runtime>(1);
  std::latch running(1);
  std::latch release(1);
  auto busy = runtime->spawn([&] {
    running.count_down();
    release.wait();
    return 1;
  });
  // queued cannot start, because the only worker is blocked inside busy until release.
  auto queued = runtime->spawn([] { return 2; });
  running.wait();
  // Destroying the runtime blocks until busy returns, so it runs on its own thread; the test
  // thread stays free to release busy.
  std::thread stopper([&] { runtime.reset(); });
  while (!queued.is_finished()) std::this_thread::yield();
  // queued is settled while busy still runs, so shutdown settled it without waiting for the
  // worker.
  EXPECT_FALSE(busy.is_finished());
  release.count_down();
  stopper.join();

  EXPECT_EQ(busy.join(), 1);
  const std::expected<int, JoinError> cancelled = queued.join();
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().kind, JoinError::Kind::Cancelled);
  EXPECT_EQ(cancelled.error().message, "task was cancelled");
}

TEST(RuntimeTest, SleepsOnAVirtualClockTakeNoTime) {
  auto clock = std::make_shared<VirtualClock>();
  // Given this clock, runtime.sleep advances simulated time instead of waiting.
  Runtime runtime(2, clock);
  const auto start = clock->now();
  const auto wall = std::chrono::steady_clock::now();
  runtime
      .block_on([&] {
        for (int i = 0; i < 3; ++i) runtime.sleep(10s);
      })
      .value();
  EXPECT_EQ(clock->now() - start, 30s);
  EXPECT_EQ(clock->sleeps(), 3u);
  // The wall-clock bound is loose, 5 s against 30 s of simulated sleep, so slow machines still
  // pass.
  EXPECT_LT(std::chrono::steady_clock::now() - wall, 5s);
  // advance moves the clock directly, without counting as a sleep.
  clock->advance(1s);
  EXPECT_EQ(clock->now() - start, 31s);
}

TEST(RuntimeTest, AThreadTheSystemRefusesStopsTheOthersAndFailsAsAValue) {
  // The second of four threads cannot start: the first is stopped and
  // joined before the failure comes back, with the system's reason.
  testing::LimitedThreads threads(2);
  Result<std::unique_ptr<Runtime>> created =
      Runtime::create(4, {.start_thread = threads.starter()});
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error(), Error(os_error_text(EAGAIN)));
  EXPECT_EQ(threads.started(), 1);
  EXPECT_EQ(threads.finished(), 1);

  // The constructor throws instead, with the same clean-up behind it.
  testing::LimitedThreads third(3);
  EXPECT_THROW(Runtime(4, RuntimeOptions{.start_thread = third.starter()}), std::system_error);
  EXPECT_EQ(third.started(), 2);
  EXPECT_EQ(third.finished(), 2);

  // With threads to spare it starts them all.
  testing::LimitedThreads enough(5);
  Result<std::unique_ptr<Runtime>> runtime = Runtime::create(4, {.start_thread = enough.starter()});
  ASSERT_TRUE(runtime.has_value());
  EXPECT_EQ((*runtime)->block_on([] { return 3; }), 3);
  EXPECT_EQ((*runtime)->workers(), 4u);
}

TEST(SemaphoreTest, PermitsComeBackAndClosingRefusesWaiters) {
  Semaphore semaphore(2);
  {
    // Permits give themselves back when destroyed, so leaving this block returns both.
    auto first = semaphore.acquire();
    auto second = semaphore.acquire();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(semaphore.available(), 0u);
  }
  EXPECT_EQ(semaphore.available(), 2u);

  auto a = semaphore.acquire();
  auto b = semaphore.acquire();
  std::optional<Semaphore::Permit> waited;
  std::atomic<bool> done = false;
  // a and b hold both permits, so this acquire blocks until close wakes it with an empty optional.
  std::thread waiter([&] {
    waited = semaphore.acquire();
    done = true;
  });
  semaphore.close();
  waiter.join();
  EXPECT_TRUE(done);
  EXPECT_FALSE(waited.has_value());
  EXPECT_TRUE(semaphore.closed());
  // After close, acquire returns empty at once instead of blocking.
  EXPECT_FALSE(semaphore.acquire().has_value());
}

}  // namespace
}  // namespace vorn::connector
