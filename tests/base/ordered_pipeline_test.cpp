#include "base/ordered_pipeline.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vorn {
namespace {

// Piece i takes a pseudo-random while to produce, so that pieces finish
// out of order.
void busy_for(std::size_t i) {
  const unsigned spins = static_cast<unsigned>((i * 2654435761u) % 20000);
  volatile unsigned sink = 0;
  for (unsigned k = 0; k < spins; ++k) sink = sink + k;
  if (i % 7 == 0) std::this_thread::yield();
}

// Records what a run did, checking the bounds as it goes.
struct Trace {
  explicit Trace(std::size_t window) : window(window), slots(window, -1) {}

  std::size_t window;
  std::vector<long> slots;  // the piece each slot holds
  std::mutex mutex;
  std::vector<std::size_t> planned, consumed;
  std::atomic<std::size_t> produced{0};
  std::atomic<std::size_t> highest_produced{0};
  std::atomic<std::size_t> in_flight{0}, most_in_flight{0};
  bool wrong_slot = false;

  bool plan(std::size_t i, std::size_t slot, std::size_t n) {
    std::lock_guard lock(mutex);
    planned.push_back(i);
    if (i >= n) return false;
    if (slot != i % window) wrong_slot = true;
    const std::size_t now = ++in_flight;
    if (now > most_in_flight) most_in_flight = now;
    return true;
  }
  void produce(std::size_t i, std::size_t slot) {
    busy_for(i);
    slots[slot] = static_cast<long>(i);
    ++produced;
    std::size_t h = highest_produced.load();
    while (i > h && !highest_produced.compare_exchange_weak(h, i)) {
    }
  }
  void consume(std::size_t i, std::size_t slot) {
    {
      std::lock_guard lock(mutex);
      consumed.push_back(i);
      // A slot reused before its piece was taken out would show here.
      if (slots[slot] != static_cast<long>(i)) wrong_slot = true;
    }
    --in_flight;
  }
};

TEST(OrderedPipeline, ConsumesInOrderWithinTheWindow) {
  for (const std::size_t window : {1, 3, 16}) {
    for (const std::size_t n : {0, 1, 2, 500}) {
      Trace t(window);
      const bool ok = run_ordered_pipeline(
          window, [&](std::size_t i, std::size_t s) { return t.plan(i, s, n); },
          [&](std::size_t i, std::size_t s) { t.produce(i, s); },
          [&](std::size_t i, std::size_t s) {
            t.consume(i, s);
            return true;
          });
      EXPECT_TRUE(ok);
      std::vector<std::size_t> all(n + 1);
      for (std::size_t i = 0; i <= n; ++i) all[i] = i;
      EXPECT_EQ(t.planned, all) << "window " << window << " n " << n;  // once each, in order
      all.pop_back();
      EXPECT_EQ(t.consumed, all) << "window " << window << " n " << n;
      EXPECT_EQ(t.produced, n);
      EXPECT_LE(t.most_in_flight, window);
      EXPECT_FALSE(t.wrong_slot);
    }
  }
}

TEST(OrderedPipeline, AFailedConsumeStopsTheRest) {
  const std::size_t window = 4, n = 400, failing = 37;
  Trace t(window);
  const bool ok = run_ordered_pipeline(
      window, [&](std::size_t i, std::size_t s) { return t.plan(i, s, n); },
      [&](std::size_t i, std::size_t s) { t.produce(i, s); },
      [&](std::size_t i, std::size_t s) {
        t.consume(i, s);
        return i != failing;
      });
  EXPECT_FALSE(ok);
  ASSERT_EQ(t.consumed.size(), failing + 1);  // nothing is consumed after the failure
  EXPECT_EQ(t.consumed.back(), failing);
  // Pieces planned before the failure may still be produced, but no later.
  EXPECT_LT(t.highest_produced, failing + window);
  EXPECT_LT(t.planned.back(), failing + window);
}

TEST(OrderedPipeline, ExceptionsStopThePipelineAndComeBack) {
  const std::size_t n = 300;
  for (const int step : {0, 1, 2}) {  // plan, produce, consume
    std::vector<std::size_t> consumed;
    std::mutex mutex;
    auto maybe_throw = [&](int at, std::size_t i) {
      if (step == at && i == 50) throw std::runtime_error("boom");
    };
    EXPECT_THROW(run_ordered_pipeline(
                     8,
                     [&](std::size_t i, std::size_t) {
                       maybe_throw(0, i);
                       return i < n;
                     },
                     [&](std::size_t i, std::size_t) {
                       busy_for(i);
                       maybe_throw(1, i);
                     },
                     [&](std::size_t i, std::size_t) {
                       maybe_throw(2, i);
                       std::lock_guard lock(mutex);
                       consumed.push_back(i);
                       return true;
                     }),
                 std::runtime_error)
        << "step " << step;
    // What was consumed is the start of the pieces, in order: all before
    // the failing consume, or those that were due before a failed plan or
    // produce stopped the rest.
    if (step == 2) {
      EXPECT_EQ(consumed.size(), 50u);
    }
    EXPECT_LE(consumed.size(), 50u) << "step " << step;
    for (std::size_t i = 0; i < consumed.size(); ++i) EXPECT_EQ(consumed[i], i);
  }
}

}  // namespace
}  // namespace vorn
