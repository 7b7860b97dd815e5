/*
 * Hands out warehouse connections from a shared ring queue. get_connection waits on the queue's
 * condition variable until one is free, then takes the oldest. Each PooledConnection holds the
 * same queue by shared pointer, so returning a connection pushes it back and wakes one waiter even
 * if the pool object is gone.
 */
#include "execution/connection_pool.hpp"

namespace vorn {

Result<std::shared_ptr<ConnectionPool>> ConnectionPool::create(
    std::vector<std::unique_ptr<WarehouseAdapter>> connections) {
  if (connections.empty()) return fail("A connection pool needs at least one connection");
  auto queue = std::make_shared<Queue>();
  const std::size_t size = connections.size();
  // The ring gets one slot per connection, and no more connections ever exist than it holds, so
  // push never overwrites a waiting one.
  queue->ring.resize(size);
  for (auto& c : connections) queue->push(std::move(c));
  return std::shared_ptr<ConnectionPool>(new ConnectionPool(std::move(queue), size));
}

PooledConnection ConnectionPool::get_connection() {
  std::unique_lock lock(connections_->mutex);
  connections_->returned.wait(lock, [&] { return connections_->count > 0; });
  std::unique_ptr<WarehouseAdapter> connection = connections_->pop();
  lock.unlock();
  return PooledConnection(connections_, std::move(connection));
}

std::size_t ConnectionPool::available() const {
  std::lock_guard lock(connections_->mutex);
  return connections_->count;
}

PooledConnection& PooledConnection::operator=(PooledConnection&& other) noexcept {
  if (this != &other) {
    // The connection held now goes back before the other's is taken over, so it is not dropped.
    return_connection();
    pool_ = std::move(other.pool_);
    connection_ = std::move(other.connection_);
  }
  return *this;
}

void PooledConnection::return_connection() {
  if (connection_ && pool_) {
    {
      std::lock_guard lock(pool_->mutex);
      pool_->push(std::move(connection_));
    }
    pool_->returned.notify_one();
  }
  connection_.reset();
  pool_.reset();
}

}  // namespace vorn
