#pragma once

// The run's open warehouse connections, shared among the model runs. A taker
// gets the connection that has waited longest; when none is free it sleeps
// until one comes back. A connection is never closed or replaced while the
// pool lives.

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "adapters/warehouse_adapter.hpp"
#include "base/error.hpp"

namespace vorn {

class PooledConnection;

class ConnectionPool {
 public:
  // The connections in the order they were opened, the first handed out
  // first. A pool without connections could never serve a taker, so an empty
  // list is refused.
  static Result<std::shared_ptr<ConnectionPool>> create(
      std::vector<std::unique_ptr<WarehouseAdapter>> connections);

  // Waits, without a time limit, until a connection is free.
  PooledConnection get_connection();

  std::size_t size() const { return size_; }
  // The connections free at this moment.
  std::size_t available() const;

  // The free connections, first in first out, in a ring sized for all of
  // them: returning one never allocates.
  struct Queue {
    mutable std::mutex mutex;
    std::condition_variable returned;
    std::vector<std::unique_ptr<WarehouseAdapter>> ring;
    std::size_t front = 0;
    std::size_t count = 0;

    std::unique_ptr<WarehouseAdapter> pop() {
      std::unique_ptr<WarehouseAdapter> c = std::move(ring[front]);
      front = (front + 1) % ring.size();
      --count;
      return c;
    }
    void push(std::unique_ptr<WarehouseAdapter> c) {
      ring[(front + count) % ring.size()] = std::move(c);
      ++count;
    }
  };

 private:
  ConnectionPool(std::shared_ptr<Queue> connections, std::size_t size)
      : connections_(std::move(connections)), size_(size) {}

  std::shared_ptr<Queue> connections_;
  std::size_t size_;
};

// A taken connection. It goes back to the pool when the guard ends, on every
// path out of the holder's work.
class PooledConnection {
 public:
  PooledConnection(std::shared_ptr<ConnectionPool::Queue> pool,
                   std::unique_ptr<WarehouseAdapter> connection)
      : pool_(std::move(pool)), connection_(std::move(connection)) {}
  PooledConnection(PooledConnection&&) noexcept = default;
  PooledConnection& operator=(PooledConnection&& other) noexcept;
  PooledConnection(const PooledConnection&) = delete;
  PooledConnection& operator=(const PooledConnection&) = delete;
  ~PooledConnection() { return_connection(); }

  WarehouseAdapter& operator*() const { return *connection_; }
  WarehouseAdapter* operator->() const { return connection_.get(); }

  // Gives the connection back now; the guard is empty afterwards.
  void return_connection();

 private:
  std::shared_ptr<ConnectionPool::Queue> pool_;
  std::unique_ptr<WarehouseAdapter> connection_;
};

}  // namespace vorn
