// ConnectionPool: up to a fixed number of Connections to one database file, opened on demand and
// lent out one borrower at a time.
//
// acquire() hands out an idle connection, opens a new one while under the limit, or waits (bounded by
// the acquire timeout) for one to come back. Only opens until the first successful one may create the
// file: a file deleted later stays gone and every further open fails, and an idle connection whose
// file was deleted or replaced is closed instead of lent. A lease returns its connection when it ends; a
// connection that comes back inside an open transaction is rolled back first. Thread-safe; leases may outlive
// the pool object (they keep its shared state alive).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/db/connection.h"

namespace orvel_depot_lib::db {

struct PoolOptions {
  std::size_t max_connections = 8;
  std::chrono::milliseconds acquire_timeout{30'000};
};

class PooledConnection;

class ConnectionPool {
 public:
  ConnectionPool(std::string path, PoolOptions options);
  // An exclusive connection, or the open error / a timeout error.
  DbResult<PooledConnection> acquire();
  const std::string& path() const;

 private:
  friend class PooledConnection;
  struct State;
  std::shared_ptr<State> state_;
};

// A lent connection; move-only; gives the connection back when destroyed.
class PooledConnection {
 public:
  PooledConnection(PooledConnection&&) noexcept = default;
  PooledConnection& operator=(PooledConnection&& other) noexcept;
  ~PooledConnection();

  Connection& operator*() const { return *conn_; }
  Connection* operator->() const { return conn_.get(); }

 private:
  friend class ConnectionPool;
  PooledConnection(std::shared_ptr<ConnectionPool::State> state, std::unique_ptr<Connection> conn);
  void give_back();

  std::shared_ptr<ConnectionPool::State> state_;
  std::unique_ptr<Connection> conn_;
};

}  // namespace orvel_depot_lib::db
