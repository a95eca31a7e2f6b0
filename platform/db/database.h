// Database: the handle of one SQLite database — a connection pool filled once by connect(), an ordered
// interceptor chain, and a readiness gate.
//
// Every statement, whichever executor runs it, passes the chain: the before-hooks in order, then the
// statement, then the after-hooks in order. A handle made with Gate::Closed holds back exec, query,
// begin and acquire until mark_ready() (bounded by the ready timeout), so that callers arriving while
// the schema is being prepared wait instead of failing; setup_connection() is the set-up's own way in.
//
// Thread-safe: any thread may run statements and change the chain at any time (a statement uses the
// chain as it was when the statement started). Sessions and transactions must not outlive their
// Database and belong to one thread at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/executor.h"
#include "platform/db/interceptor.h"
#include "platform/db/pool.h"

namespace orvel_depot_lib::db {

class Database;

// One pooled connection kept for a run of statements; returned to the pool when the session ends.
class Session : public Executor {
 public:
  Session(Session&&) noexcept = default;

 protected:
  friend class Database;
  Session(const Database& db, PooledConnection conn) : db_(&db), conn_(std::move(conn)) {}
  StatementResult run(StatementKind kind, std::string sql, DbArray args, StatementFlags flags) override;
  Connection& connection() { return *conn_; }
  const Database& database() const { return *db_; }

 private:
  const Database* db_;
  PooledConnection conn_;
};

// A write transaction (BEGIN IMMEDIATE) that owns one pooled connection until it ends. Rolled back when
// destroyed without commit().
class Transaction : public Session {
 public:
  Transaction(Transaction&& other) noexcept;
  ~Transaction() override;

  // Makes every statement of the transaction durable; on failure the transaction is rolled back.
  DbResult<void> commit();
  // Discards every statement of the transaction.
  DbResult<void> rollback();

 private:
  friend class Database;
  Transaction(const Database& db, PooledConnection conn) : Session(db, std::move(conn)) {}
  StatementResult run(StatementKind kind, std::string sql, DbArray args, StatementFlags flags) override;

  bool open_ = true;
};

class Database : public Executor {
 public:
  enum class Gate { Open, Closed };
  static constexpr std::chrono::milliseconds DEFAULT_READY_TIMEOUT{10'000};

  explicit Database(Gate gate = Gate::Open, std::chrono::milliseconds ready_timeout = DEFAULT_READY_TIMEOUT);
  ~Database() override;

  // Sets up the pool for "sqlite://" followed by the file path; no connection is opened yet.
  // Fails for another scheme or a second call.
  DbResult<void> connect(std::string_view url, PoolOptions options = {});
  bool is_connected() const;
  // Opens the readiness gate; callers held back go on.
  void mark_ready();
  bool is_ready() const;

  // Appends an interceptor at the end of the chain.
  void push_interceptor(std::shared_ptr<Interceptor> interceptor);
  // Inserts an interceptor at `position` (clamped to the end).
  void insert_interceptor(std::size_t position, std::shared_ptr<Interceptor> interceptor);
  void clear_interceptors();
  // Adds a function that every connection lent from now on knows (connections already open learn it
  // when next lent). Functions cannot be removed.
  void add_function(SqlFunction function);
  // The chain as it is now.
  std::vector<std::shared_ptr<Interceptor>> interceptors() const;
  // Counts committed changes to the rows of `table` from now on (connections lent later note them);
  // one table per handle.
  void watch_changes(std::string table);
  // Raised when a transaction (or a one-statement write) first changes rows of the watched table, and
  // again once it has committed or rolled back. Whatever is derived from that table's rows stays good
  // while this stays as it was read before the rows were: a read that may see a change also sees the
  // count moved, and one that began before the commit is outdated by the second raise.
  std::uint64_t committed_changes() const { return committed_changes_.load(std::memory_order_acquire); }

  // A session on one pooled connection (waits for readiness).
  DbResult<Session> acquire();
  // A session for the schema set-up, which must run before the gate opens.
  DbResult<Session> setup_connection();
  // Begins a write transaction on one pooled connection (waits for readiness).
  DbResult<Transaction> begin();

  // Runs one statement through the chain on any connection: the implementation behind every executor.
  StatementResult run_on(Connection& conn, StatementKind kind, std::string sql, DbArray args,
                         StatementFlags flags) const;

 protected:
  StatementResult run(StatementKind kind, std::string sql, DbArray args, StatementFlags flags) override;

 private:
  friend class Transaction;
  // Raises committed_changes when `conn`, now outside a transaction, changed watched rows.
  void note_committed(Connection& conn) const;

  using Chain = std::vector<std::shared_ptr<Interceptor>>;
  DbResult<void> wait_ready() const;
  DbResult<PooledConnection> lend();
  std::shared_ptr<const Chain> chain() const;

  mutable std::mutex mu_;
  mutable std::condition_variable ready_cv_;
  bool ready_;
  std::chrono::milliseconds ready_timeout_;
  std::shared_ptr<ConnectionPool> pool_;
  std::shared_ptr<const Chain> chain_;
  std::shared_ptr<const std::vector<SqlFunction>> functions_ = std::make_shared<const std::vector<SqlFunction>>();
  std::string watched_table_;
  mutable std::atomic<std::uint64_t> committed_changes_{0};
};

}  // namespace orvel_depot_lib::db
