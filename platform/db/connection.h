// Connection: one open SQLite connection with the catalog's settings and a cache of prepared statements.
//
// Settings of every connection: busy timeout 5 s, page_size 4096, locking_mode NORMAL, journal_mode WAL,
// foreign_keys ON, synchronous FULL, auto_vacuum NONE. A file that cannot be written, or that is not a
// database, fails the open. exec() fails after a statement when the opened file has been deleted or
// replaced meanwhile. Values bind as: integers → INTEGER (an unsigned value above the signed 64-bit
// range is refused), floats → REAL, Text → TEXT, Bytes → BLOB (an empty one too), lists and maps →
// their compact JSON text (value_text.h), Ext → its inner value. Columns read back as I64, F64, Text, Bytes
// or Null, except that a TEXT value in a column declared BLOB that has the byte-list form comes back as a
// list of U32, and a TEXT value in a column declared JSON that holds a JSON object comes back as a Map.
//
// Not thread-safe: one thread at a time (the pool lends it exclusively).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/db/interceptor.h"
#include "platform/db/sql_function.h"

struct sqlite3;
struct sqlite3_stmt;

namespace orvel_depot_lib::db {

class Connection {
 public:
  // Opens the database file at `path` (creating it when missing, only if `may_create`) and applies the
  // settings above.
  static DbResult<std::unique_ptr<Connection>> open(const std::string& path, bool may_create = true);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs one statement with positional arguments; rows it may yield are stepped over.
  DbResult<ExecResult> exec(std::string_view sql, const DbArray& args);
  // Runs one statement and returns its rows; when `only_columns` is not empty, each row holds only the
  // columns of those names (StatementFlags::only_columns).
  DbResult<Rows> query(std::string_view sql, const DbArray& args, std::span<const std::string_view> only_columns = {});
  // Runs fixed control text (BEGIN, COMMIT, ROLLBACK) without the statement cache.
  DbResult<void> exec_control(const char* sql);
  // True while a transaction is open on this connection.
  bool in_transaction() const;
  // An error once the file this connection opened was deleted or replaced under it (what it writes
  // then reaches no file that a later open would find).
  DbResult<void> check_file() const;
  // Registers `function` (one argument, deterministic) on this connection.
  DbResult<void> add_function(const SqlFunction& function);
  // How many functions add_function registered.
  std::size_t function_count() const { return function_count_; }
  // Starts noting row changes (insert, update, delete) this connection makes in `table`: the first
  // change of each transaction raises `changes` at once, before it can commit; one table at a time, a
  // later call replaces it. `changes` must outlive the connection.
  void watch_table(const std::string& table, std::atomic<std::uint64_t>& changes);
  const std::string& watched_table() const { return watched_; }
  // Whether rows of the watched table changed since the last call, and forgets it. Such a change is
  // durable only once the connection is outside a transaction again.
  bool take_watched_change();

 private:
  struct Cached {
    sqlite3_stmt* stmt;
    std::list<std::string>::iterator lru;
  };
  class Prepared;

  explicit Connection(sqlite3* db) : db_(db) {}
  static void on_row_change(void* self, int op, const char* database, const char* table, long long rowid);
  DbResult<sqlite3_stmt*> prepare(std::string_view sql);
  DbError last_error() const;

  static constexpr std::size_t CACHE_CAPACITY = 64;
  sqlite3* db_;
  std::size_t function_count_ = 0;
  std::string watched_;
  std::atomic<std::uint64_t>* watched_changes_ = nullptr;
  bool watched_changed_ = false;
  std::list<std::string> lru_;  // most recently used first
  std::unordered_map<std::string_view, Cached> cache_;
};

}  // namespace orvel_depot_lib::db
