/*
 * Exercises ConnectionPool through its PooledConnection guard. Connections are handed out in the
 * order they were returned, and a guard returns its connection when it is destroyed, unwound by an
 * exception, or assigned over. An empty list is refused at creation, and a taker blocks without
 * spinning until a connection comes back. Pools are built over one in-process warehouse, and each
 * connection is told apart by its schema name.
 */
#include "execution/connection_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "support/in_process_warehouse.hpp"

namespace vorn {
namespace {

using testing::InProcessWarehouse;

// Connections told apart by their schema: "1", "2", "3" in opening order.
std::shared_ptr<ConnectionPool> numbered_pool(std::size_t n) {
  auto warehouse = std::make_shared<InProcessWarehouse>();
  std::vector<std::unique_ptr<WarehouseAdapter>> list;
  for (std::size_t i = 1; i <= n; ++i) {
    list.push_back(std::make_unique<testing::FakeAdapter>(warehouse, "DB", std::to_string(i)));
  }
  // Creation with at least one connection is expected to succeed, so the result is dereferenced
  // unchecked.
  return *ConnectionPool::create(std::move(list));
}

TEST(ConnectionPool, HandsOutTheConnectionThatWaitedLongest) {
  auto pool = numbered_pool(3);
  std::vector<PooledConnection> held;
  for (int i = 0; i < 3; ++i) held.push_back(pool->get_connection());
  EXPECT_EQ(held[0]->schema(), "1");
  EXPECT_EQ(held[1]->schema(), "2");
  EXPECT_EQ(held[2]->schema(), "3");
  EXPECT_EQ(pool->available(), 0u);

  // Returned in the order 3, 1, 2: taken again in that order.
  held[2].return_connection();
  held[0].return_connection();
  held[1].return_connection();
  EXPECT_EQ(pool->available(), 3u);
  PooledConnection a = pool->get_connection();
  PooledConnection b = pool->get_connection();
  PooledConnection c = pool->get_connection();
  EXPECT_EQ(a->schema(), "3");
  EXPECT_EQ(b->schema(), "1");
  EXPECT_EQ(c->schema(), "2");
}

TEST(ConnectionPool, GuardGivesTheConnectionBackOnEveryPath) {
  auto pool = numbered_pool(2);
  { PooledConnection c = pool->get_connection(); }
  EXPECT_EQ(pool->available(), 2u);
  try {
    PooledConnection c = pool->get_connection();
    throw std::runtime_error("model failed");
  } catch (const std::runtime_error&) {
  }
  // The guard returned its connection while the exception unwound past it.
  EXPECT_EQ(pool->available(), 2u);
  // A moved guard returns once, from where it ended up.
  {
    PooledConnection c = pool->get_connection();
    PooledConnection moved = std::move(c);
    EXPECT_EQ(pool->available(), 1u);
    PooledConnection other = pool->get_connection();
    // The test expects the assigned-to guard to give back its own connection before it takes the
    // moved one.
    other = std::move(moved);  // `other` returns its own first
    EXPECT_EQ(pool->available(), 1u);
  }
  EXPECT_EQ(pool->available(), 2u);
}

TEST(ConnectionPool, RefusesAnEmptyList) {
  auto pool = ConnectionPool::create({});
  ASSERT_FALSE(pool.has_value());
  EXPECT_EQ(pool.error().message(), "A connection pool needs at least one connection");
}

TEST(ConnectionPool, WaitingTakerSleepsUntilAConnectionComesBack) {
  auto pool = numbered_pool(1);
  // The guard is held in an optional so reset() can return the connection at a chosen moment.
  std::optional<PooledConnection> held(pool->get_connection());
  std::atomic<bool> got{false};
  std::thread taker([&] {
    PooledConnection c = pool->get_connection();
    got = true;
    EXPECT_EQ(c->schema(), "1");
  });
  // Give the taker time to start waiting, then measure what waiting costs.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const double cpu_before = testing::process_cpu_seconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const double cpu_spent = testing::process_cpu_seconds() - cpu_before;
  // A process CPU time over 0.03 s across 0.3 s of waiting would mean the taker spins instead of
  // sleeping.
  EXPECT_FALSE(got);
  // A taker that polled would burn about the whole 0.3 s.
  EXPECT_LT(cpu_spent, 0.03);
  // Returning the only connection is what lets the waiting taker finish.
  held.reset();
  taker.join();
  EXPECT_TRUE(got);
  EXPECT_EQ(pool->available(), 1u);
}

}  // namespace
}  // namespace vorn
