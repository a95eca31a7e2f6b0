/*
 * Carries a statement from an executor to a pooled SQLite connection and reports committed row
 * changes. Session, Transaction and Database each supply a connection to Database::run_on, which
 * calls the hooks around the statement and then note_committed. That raises the change counter and
 * hands the changed row ids to the listener registered for the handle. Settings shared between
 * threads sit behind one mutex, and the chain and function list are replaced by new copies, so
 * readers work on a snapshot without holding the lock. Statements need connect() first and, except
 * through setup_connection(), an open gate.
 */
#include "platform/db/database.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/db/change_feed.h"

namespace orvel_depot_lib::db {
namespace {

constexpr std::string_view URL_SCHEME = "sqlite://";

// The change listeners, by database handle.
struct Listeners {
  std::mutex mu;
  // Keyed by the handle's address, so an entry must go when its Database ends, or a later handle
  // at the same address would inherit the listener.
  std::unordered_map<const Database*, std::shared_ptr<const ChangeListener>> by_db;
};

Listeners& listeners() {
  static Listeners* all = new Listeners;  // never destroyed: handles may end at exit
  return *all;
}

// Returns shared ownership, so the caller can run the listener after the lock is released, even if
// it is replaced or removed meanwhile.
std::shared_ptr<const ChangeListener> listener_of(const Database& db) {
  Listeners& all = listeners();
  std::lock_guard lock(all.mu);
  const auto it = all.by_db.find(&db);
  return it == all.by_db.end() ? nullptr : it->second;
}

// Runs the listener's statements on the connection that wrote the rows.
class OnConnection : public Executor {
 public:
  OnConnection(const Database& db, Connection& conn) : db_(db), conn_(conn) {}

 protected:
  StatementResult run(StatementKind kind, std::string sql, DbArray args, StatementFlags flags) override {
    return db_.run_on(conn_, kind, std::move(sql), std::move(args), flags);
  }

 private:
  const Database& db_;
  Connection& conn_;
};

// The variant index must match the kind: Executor::exec reads index 0 and query reads index 1, and
// std::get throws on the other one.
StatementResult failed(StatementKind kind, DbError error) {
  if (kind == StatementKind::Exec) return StatementResult(std::in_place_index<0>, std::move(error));
  return StatementResult(std::in_place_index<1>, std::move(error));
}

}  // namespace

void set_change_listener(const Database& db, ChangeListener listener) {
  Listeners& all = listeners();
  std::lock_guard lock(all.mu);
  if (listener) {
    all.by_db[&db] = std::make_shared<const ChangeListener>(std::move(listener));
  } else {
    all.by_db.erase(&db);
  }
}

DbResult<ExecResult> Executor::exec(std::string sql, DbArray args, StatementFlags flags) {
  return std::get<0>(run(StatementKind::Exec, std::move(sql), std::move(args), flags));
}

DbResult<Rows> Executor::query(std::string sql, DbArray args, StatementFlags flags) {
  return std::get<1>(run(StatementKind::Query, std::move(sql), std::move(args), flags));
}

StatementResult Session::run(StatementKind kind, std::string sql, DbArray args, StatementFlags flags) {
  return db_->run_on(*conn_, kind, std::move(sql), std::move(args), flags);
}

Transaction::Transaction(Transaction&& other) noexcept : Session(std::move(other)), open_(other.open_) {
  // Without this the moved-from object's destructor would try to roll back on a connection it no
  // longer holds.
  other.open_ = false;
}

Transaction::~Transaction() {
  if (open_) (void)rollback();
}

StatementResult Transaction::run(StatementKind kind, std::string sql, DbArray args, StatementFlags flags) {
  if (!open_) return failed(kind, DbError("the transaction has already ended"));
  return Session::run(kind, std::move(sql), std::move(args), flags);
}

DbResult<void> Transaction::commit() {
  if (!open_) return DbError("the transaction has already ended");
  // Cleared before the outcome is known: every path below ends the transaction, and the destructor
  // must not roll back a second time.
  open_ = false;
  // Committing into a file that was deleted or replaced would report as durable what no later open sees.
  if (auto in_place = connection().check_file(); !in_place) {
    (void)connection().exec_control("ROLLBACK;");
    (void)take_changed_rowids(connection());
    // The row ids were dropped above, so this raises the counter for watched changes but does not
    // call the listener.
    database().note_committed(connection());
    return in_place.error();
  }
  auto committed = connection().exec_control("COMMIT;");
  if (!committed) {
    (void)connection().exec_control("ROLLBACK;");
    (void)take_changed_rowids(connection());
  }
  // After a successful COMMIT the row ids are still there and reach the listener; after a failed
  // one they are already gone.
  database().note_committed(connection());
  return committed;
}

DbResult<void> Transaction::rollback() {
  if (!open_) return DbError("the transaction has already ended");
  open_ = false;
  auto rolled_back = connection().exec_control("ROLLBACK;");
  // Rows rolled back changed nothing that a listener could have seen.
  (void)take_changed_rowids(connection());
  database().note_committed(connection());
  return rolled_back;
}

Database::Database(Gate gate, std::chrono::milliseconds ready_timeout)
    : ready_(gate == Gate::Open), ready_timeout_(ready_timeout), chain_(std::make_shared<Chain>()) {}

Database::~Database() { set_change_listener(*this, nullptr); }

DbResult<void> Database::connect(std::string_view url, PoolOptions options) {
  if (url.substr(0, URL_SCHEME.size()) != URL_SCHEME) {
    return DbError("unsupported connection text, expected sqlite://<path>: " + std::string(url));
  }
  std::string path(url.substr(URL_SCHEME.size()));
  if (path.empty()) return DbError("connection text names no database file");
  std::lock_guard lock(mu_);
  if (pool_) return DbError("database is already connected");
  pool_ = std::make_shared<ConnectionPool>(std::move(path), options);
  return {};
}

bool Database::is_connected() const {
  std::lock_guard lock(mu_);
  return pool_ != nullptr;
}

void Database::mark_ready() {
  {
    std::lock_guard lock(mu_);
    ready_ = true;
  }
  ready_cv_.notify_all();
}

bool Database::is_ready() const {
  std::lock_guard lock(mu_);
  return ready_;
}

void Database::push_interceptor(std::shared_ptr<Interceptor> interceptor) {
  // The largest size_t is clamped to the chain's size, which makes this an append.
  insert_interceptor(static_cast<std::size_t>(-1), std::move(interceptor));
}

void Database::insert_interceptor(std::size_t position, std::shared_ptr<Interceptor> interceptor) {
  std::lock_guard lock(mu_);
  // Copies the chain instead of changing it, because running statements may still be walking the
  // old one. In a chain of 3, position 10 becomes 3, the end.
  auto next = std::make_shared<Chain>(*chain_);
  next->insert(next->begin() + static_cast<std::ptrdiff_t>(std::min(position, next->size())),
               std::move(interceptor));
  chain_ = std::move(next);
}

void Database::clear_interceptors() {
  std::lock_guard lock(mu_);
  chain_ = std::make_shared<Chain>();
}

std::vector<std::shared_ptr<Interceptor>> Database::interceptors() const { return *chain(); }

void Database::watch_changes(std::string table) {
  std::lock_guard lock(mu_);
  watched_table_ = std::move(table);
}

void Database::note_committed(Connection& conn) const {
  // The order matters: inside a transaction the first test returns before the change mark is
  // taken, so the mark lasts until the transaction ends.
  if (conn.in_transaction() || !conn.take_watched_change()) return;
  // With the counter at 4, the first watched row change makes it 5, further rows in that
  // transaction leave it there, and this makes it 6, also after a rollback.
  committed_changes_.fetch_add(1, std::memory_order_acq_rel);
  const std::vector<std::int64_t> rowids = take_changed_rowids(conn);
  if (rowids.empty()) return;
  const auto listener = listener_of(*this);
  if (!listener) return;
  // The listener's statements come back through run_on and note_committed. The mark and row ids
  // were taken before the call, so the same rows are not reported again.
  OnConnection on_conn(*this, conn);
  (*listener)(on_conn, rowids);
}

std::shared_ptr<const Database::Chain> Database::chain() const {
  std::lock_guard lock(mu_);
  return chain_;
}

DbResult<void> Database::wait_ready() const {
  std::unique_lock lock(mu_);
  // The predicate is checked before waiting, so an open gate costs no delay, and again on each
  // wake-up, so a spurious one does not let a caller through.
  if (!ready_cv_.wait_for(lock, ready_timeout_, [&] { return ready_; })) {
    return DbError("database is not ready");
  }
  return {};
}

void Database::add_function(SqlFunction function) {
  std::lock_guard lock(mu_);
  auto next = std::make_shared<std::vector<SqlFunction>>(*functions_);
  next->push_back(std::move(function));
  functions_ = std::move(next);
}

// Copies the settings under the lock, then acquires and prepares the connection without it, so
// other threads can use the handle meanwhile.
DbResult<PooledConnection> Database::lend() {
  std::shared_ptr<ConnectionPool> pool;
  std::shared_ptr<const std::vector<SqlFunction>> functions;
  std::string watched;
  {
    std::lock_guard lock(mu_);
    pool = pool_;
    functions = functions_;
    watched = watched_table_;
  }
  if (!pool) return DbError("database is not connected");
  auto conn = pool->acquire();
  if (!conn) return conn;
  // Functions are only ever appended, so a connection knows a prefix of the list.
  for (std::size_t i = (*conn)->function_count(); i < functions->size(); ++i) {
    if (auto r = (*conn)->add_function((*functions)[i]); !r) return r.error();
  }
  if (!watched.empty() && (*conn)->watched_table() != watched) (*conn)->watch_table(watched, committed_changes_);
  return conn;
}

DbResult<Session> Database::acquire() {
  if (auto r = wait_ready(); !r) return r.error();
  return setup_connection();
}

// Skips wait_ready(): the set-up runs while the gate is closed and would otherwise wait until the
// timeout.
DbResult<Session> Database::setup_connection() {
  auto conn = lend();
  if (!conn) return conn.error();
  return Session(*this, std::move(*conn));
}

DbResult<Transaction> Database::begin() {
  if (auto r = wait_ready(); !r) return r.error();
  auto conn = lend();
  if (!conn) return conn.error();
  // IMMEDIATE takes the write lock at once (waiting up to the busy timeout), so a transaction that
  // reads before it writes cannot fail half-way on a lock upgrade.
  if (auto r = (*conn)->exec_control("BEGIN IMMEDIATE;"); !r) return r.error();
  return Transaction(*this, std::move(*conn));
}

StatementResult Database::run(StatementKind kind, std::string sql, DbArray args, StatementFlags flags) {
  if (auto r = wait_ready(); !r) return failed(kind, std::move(r).error());
  auto conn = lend();
  if (!conn) return failed(kind, std::move(conn).error());
  // The connection stays lent until this returns, so hooks and the listener finish before another
  // caller can get it.
  return run_on(**conn, kind, std::move(sql), std::move(args), flags);
}

StatementResult Database::run_on(Connection& conn, StatementKind kind, std::string sql, DbArray args,
                                  StatementFlags flags) const {
  // One snapshot serves both loops, so a chain changed during the statement does not affect its
  // after-hooks.
  const auto hooks = chain();
  const StatementContext ctx{kind, flags};
  for (const auto& hook : *hooks) {
    auto go_on = hook->before(ctx, sql, args);
    if (!go_on) return failed(kind, std::move(go_on).error());
    // A false value skips only the remaining before-hooks; the statement still runs and the
    // after-hooks start from the first. An error, above, returns without running either.
    if (!*go_on) break;
  }
  StatementResult result = kind == StatementKind::Exec
                               ? StatementResult(std::in_place_index<0>, conn.exec(sql, args))
                               : StatementResult(std::in_place_index<1>, conn.query(sql, args, flags.only_columns));
  // Inside a transaction this does nothing; a write outside one has already committed here, so its
  // listener runs before the after-hooks.
  note_committed(conn);
  for (const auto& hook : *hooks) {
    if (!hook->after(ctx, sql, args, result)) break;
  }
  return result;
}

}  // namespace orvel_depot_lib::db
