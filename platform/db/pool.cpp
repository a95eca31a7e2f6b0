/*
 * Lends connections from a State that the pool and its leases share under one mutex. acquire()
 * either takes an idle connection or reserves a slot in `open` and opens a new one; the lease
 * hands it back through put_back(). File checks, opens and rollbacks run without the mutex held.
 * When a check or an open fails, forget_one() frees the slot and wakes a waiter.
 */
#include "platform/db/pool.h"

namespace orvel_depot_lib::db {

struct ConnectionPool::State {
  std::string path;
  PoolOptions options;
  std::mutex mu;
  std::condition_variable returned;
  std::vector<std::unique_ptr<Connection>> idle;
  std::size_t open = 0;  // idle + lent + being opened
  bool opened_once = false;  // a connection has opened the file, so it exists (or existed)

  void put_back(std::unique_ptr<Connection> conn) {
    if (conn->in_transaction()) (void)conn->exec_control("ROLLBACK;");
    {
      std::lock_guard lock(mu);
      idle.push_back(std::move(conn));
    }
    returned.notify_one();
  }

  void forget_one() {
    {
      std::lock_guard lock(mu);
      --open;
    }
    returned.notify_one();
  }
};

ConnectionPool::ConnectionPool(std::string path, PoolOptions options) : state_(std::make_shared<State>()) {
  state_->path = std::move(path);
  state_->options = options;
  // With a limit of 0 the wait in acquire() could never succeed.
  if (state_->options.max_connections == 0) state_->options.max_connections = 1;
}

const std::string& ConnectionPool::path() const { return state_->path; }

DbResult<PooledConnection> ConnectionPool::acquire() {
  auto& s = *state_;
  std::unique_lock lock(s.mu);
  const bool ready = s.returned.wait_for(lock, s.options.acquire_timeout, [&] {
    return !s.idle.empty() || s.open < s.options.max_connections;
  });
  if (!ready) return DbError("timed out waiting for a database connection");
  if (!s.idle.empty()) {
    // `open` stays as it is, since it counts idle and lent connections alike.
    auto conn = std::move(s.idle.back());
    s.idle.pop_back();
    lock.unlock();
    if (auto in_place = conn->check_file(); !in_place) {
      // Closed before its slot is freed, so a replacement cannot push the pool over its limit.
      conn.reset();
      s.forget_one();
      return in_place.error();
    }
    return PooledConnection(state_, std::move(conn));
  }
  // The slot is taken before unlocking: at 7 of 8 open, the next caller sees 8 and waits.
  ++s.open;
  const bool may_create = !s.opened_once;
  lock.unlock();
  // Opening touches the file system; it runs outside the lock so other borrowers are not held up.
  auto conn = Connection::open(s.path, may_create);
  if (!conn) {
    s.forget_one();
    return conn.error();
  }
  {
    std::lock_guard relock(s.mu);
    s.opened_once = true;
  }
  return PooledConnection(state_, std::move(*conn));
}

PooledConnection::PooledConnection(std::shared_ptr<ConnectionPool::State> state, std::unique_ptr<Connection> conn)
    : state_(std::move(state)), conn_(std::move(conn)) {}

PooledConnection& PooledConnection::operator=(PooledConnection&& other) noexcept {
  if (this != &other) {
    give_back();
    state_ = std::move(other.state_);
    conn_ = std::move(other.conn_);
  }
  return *this;
}

PooledConnection::~PooledConnection() { give_back(); }

void PooledConnection::give_back() {
  // A moved-from lease holds no connection and gives nothing back.
  if (state_ && conn_) state_->put_back(std::move(conn_));
  state_.reset();
}

}  // namespace orvel_depot_lib::db
