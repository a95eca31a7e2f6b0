#include "platform/db/connection.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/db/change_feed.h"
#include "platform/db/value_text.h"

namespace orvel_depot_lib::db {
namespace {

// The row ids each connection changed and has not handed on yet. Kept beside the connections: a
// connection is used by one thread at a time, the map by all of them.
struct ChangedRows {
  std::mutex mu;
  std::unordered_map<const Connection*, std::vector<std::int64_t>> rows;
};

ChangedRows& changed_rows() {
  static ChangedRows* changed = new ChangedRows;  // never destroyed: connections may close at exit
  return *changed;
}

void note_changed_rowid(const Connection& conn, std::int64_t rowid) {
  ChangedRows& changed = changed_rows();
  std::lock_guard lock(changed.mu);
  changed.rows[&conn].push_back(rowid);
}

// Settings applied to every new connection. page_size and auto_vacuum only take effect before the
// file's first write, so they come before the switch to WAL. Reads go through a memory map of up to
// 256 MiB: a listing that opens every name of a large folder walks the whole table, and reading it
// through the map saves copying each page out of the system's cache.
constexpr const char* CONNECTION_PRAGMAS[] = {
    "PRAGMA page_size=4096;",   "PRAGMA auto_vacuum=NONE;", "PRAGMA locking_mode=NORMAL;",
    "PRAGMA foreign_keys=ON;",  "PRAGMA synchronous=FULL;", "PRAGMA mmap_size=268435456;",
};
constexpr int BUSY_TIMEOUT_MS = 5000;

enum class DeclKind : std::uint8_t { Other, Blob, Json };

DeclKind decl_kind_of(const char* decl) {
  if (!decl) return DeclKind::Other;
  std::string_view d(decl);
  auto iequals = [&](std::string_view word) {
    if (d.size() != word.size()) return false;
    for (std::size_t i = 0; i < d.size(); ++i) {
      if (std::toupper(static_cast<unsigned char>(d[i])) != word[i]) return false;
    }
    return true;
  };
  if (iequals("BLOB")) return DeclKind::Blob;
  if (iequals("JSON")) return DeclKind::Json;
  return DeclKind::Other;
}

bool only_blank_or_semicolons(const char* p, const char* end) {
  for (; p < end; ++p) {
    if (!std::isspace(static_cast<unsigned char>(*p)) && *p != ';') return false;
  }
  return true;
}

DbResult<void> bind_one(sqlite3_stmt* stmt, int index, const DbValue& value) {
  if (const auto* ext = value.get_if<DbExt>(); ext && ext->inner) return bind_one(stmt, index, *ext->inner);
  int rc = SQLITE_OK;
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::monostate>) {
          rc = sqlite3_bind_null(stmt, index);
        } else if constexpr (std::is_same_v<V, bool>) {
          rc = sqlite3_bind_int64(stmt, index, v ? 1 : 0);
        } else if constexpr (std::is_same_v<V, std::uint64_t>) {
          rc = v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? SQLITE_RANGE
                   : sqlite3_bind_int64(stmt, index, static_cast<sqlite3_int64>(v));
        } else if constexpr (std::is_integral_v<V>) {
          rc = sqlite3_bind_int64(stmt, index, static_cast<sqlite3_int64>(v));
        } else if constexpr (std::is_floating_point_v<V>) {
          rc = sqlite3_bind_double(stmt, index, static_cast<double>(v));
        } else if constexpr (std::is_same_v<V, std::string>) {
          rc = sqlite3_bind_text64(stmt, index, v.data(), v.size(), SQLITE_STATIC, SQLITE_UTF8);
        } else if constexpr (std::is_same_v<V, DbBytes>) {
          // An empty vector has no data pointer, which SQLite would bind as NULL.
          rc = v.empty() ? sqlite3_bind_zeroblob64(stmt, index, 0)
                         : sqlite3_bind_blob64(stmt, index, v.data(), v.size(), SQLITE_STATIC);
        } else if constexpr (std::is_same_v<V, DbArray> || std::is_same_v<V, DbMap>) {
          std::string text = to_json(value);
          rc = sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        } else if constexpr (std::is_same_v<V, DbExt>) {
          rc = sqlite3_bind_null(stmt, index);  // an Ext without inner value
        }
      },
      value.v);
  if (rc == SQLITE_OK) return {};
  if (rc == SQLITE_RANGE && value.kind() == DbKind::U64) {
    return DbError("argument " + std::to_string(index) + " is an unsigned value beyond the integer range");
  }
  return DbError("cannot bind argument " + std::to_string(index) + ": " + sqlite3_errstr(rc));
}

DbValue read_column(sqlite3_stmt* stmt, int i, DeclKind decl) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER: return DbValue(static_cast<std::int64_t>(sqlite3_column_int64(stmt, i)));
    case SQLITE_FLOAT: return DbValue(sqlite3_column_double(stmt, i));
    case SQLITE_BLOB: {
      const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, i));
      return DbValue(DbBytes(p, p + sqlite3_column_bytes(stmt, i)));
    }
    case SQLITE_TEXT: {
      std::string_view text(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)),
                            static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
      if (decl == DeclKind::Blob) {
        if (auto list = parse_byte_list(text)) return DbValue(std::move(*list));
      } else if (decl == DeclKind::Json) {
        if (auto map = parse_json_map(text)) return DbValue(std::move(*map));
      }
      return DbValue(std::string(text));
    }
    default: return DbValue{};
  }
}

}  // namespace

// Binds arguments on construction and resets the statement on destruction, so a cached statement never
// keeps bindings or an open read cursor between uses.
class Connection::Prepared {
 public:
  explicit Prepared(sqlite3_stmt* stmt) : stmt_(stmt) {}
  ~Prepared() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  DbResult<void> bind(const DbArray& args) {
    const int expected = sqlite3_bind_parameter_count(stmt_);
    if (expected != static_cast<int>(args.size())) {
      return DbError("statement expects " + std::to_string(expected) + " arguments, " +
                     std::to_string(args.size()) + " given");
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (auto r = bind_one(stmt_, static_cast<int>(i) + 1, args[i]); !r) return r.error();
    }
    return {};
  }
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_;
};

DbResult<std::unique_ptr<Connection>> Connection::open(const std::string& path, bool may_create) {
  sqlite3* raw = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (may_create ? SQLITE_OPEN_CREATE : 0);
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  std::unique_ptr<Connection> conn(new Connection(raw));
  if (rc != SQLITE_OK) {
    return DbError(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
  }
  sqlite3_extended_result_codes(raw, 1);
  // SQLite silently falls back to read-only for a write-protected file; the catalog must be writable.
  if (sqlite3_db_readonly(raw, "main") == 1) {
    return DbError("attempt to write a readonly database: " + path);
  }
  sqlite3_busy_timeout(raw, BUSY_TIMEOUT_MS);
  for (const char* pragma : CONNECTION_PRAGMAS) {
    if (auto r = conn->exec_control(pragma); !r) return r.error();
  }
  auto mode = conn->query("PRAGMA journal_mode=WAL;", {});
  if (!mode) return mode.error();
  const auto* text = mode->empty() ? nullptr : mode->front().find("journal_mode");
  const auto* value = text ? text->get_if<std::string>() : nullptr;
  if (!value || *value != "wal") {
    return DbError("cannot switch the journal of " + path + " to WAL");
  }
  return conn;
}

Connection::~Connection() {
  for (auto& [sql, cached] : cache_) sqlite3_finalize(cached.stmt);
  sqlite3_close_v2(db_);
  (void)take_changed_rowids(*this);
}

std::vector<std::int64_t> take_changed_rowids(const Connection& conn) {
  ChangedRows& changed = changed_rows();
  std::lock_guard lock(changed.mu);
  const auto it = changed.rows.find(&conn);
  if (it == changed.rows.end()) return {};
  std::vector<std::int64_t> rowids = std::move(it->second);
  changed.rows.erase(it);
  return rowids;
}

DbError Connection::last_error() const { return DbError(sqlite3_errmsg(db_)); }

bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

DbResult<void> Connection::check_file() const {
  int moved = 0;
  // A file that cannot be asked (not on the default file system) counts as in place.
  if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK || moved == 0) return {};
  return DbError("the database file was removed or replaced while in use");
}

namespace {

void call_text_function(sqlite3_context* context, int, sqlite3_value** argv) {
  const int type = sqlite3_value_type(argv[0]);
  if (type == SQLITE_NULL) return sqlite3_result_null(context);
  const auto* fn = static_cast<const std::shared_ptr<const TextFunction>*>(sqlite3_user_data(context));
  const auto* text = type == SQLITE_BLOB ? static_cast<const char*>(sqlite3_value_blob(argv[0]))
                                         : reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  const auto size = static_cast<std::size_t>(sqlite3_value_bytes(argv[0]));
  thread_local std::string out;
  out.clear();
  bool has_result = false;
  try {
    has_result = (**fn).call(std::string_view(text ? text : "", text ? size : 0), out);
  } catch (const std::exception& e) {
    return sqlite3_result_error(context, e.what(), -1);
  }
  if (!has_result) return sqlite3_result_null(context);
  // SQLite copies the text (TRANSIENT), so the buffer is free again for the next row.
  sqlite3_result_text64(context, out.data(), out.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void drop_text_function(void* data) { delete static_cast<std::shared_ptr<const TextFunction>*>(data); }

}  // namespace

DbResult<void> Connection::add_function(const SqlFunction& function) {
  auto* data = new std::shared_ptr<const TextFunction>(function.fn);
  // SQLite calls the destructor itself, also when the registration fails.
  const int rc = sqlite3_create_function_v2(db_, function.name.c_str(), 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, data,
                                            call_text_function, nullptr, nullptr, drop_text_function);
  if (rc != SQLITE_OK) return last_error();
  ++function_count_;
  return {};
}

void Connection::on_row_change(void* self, int, const char*, const char* table, long long rowid) {
  auto* conn = static_cast<Connection*>(self);
  if (!table || conn->watched_ != table) return;
  note_changed_rowid(*conn, rowid);
  if (conn->watched_changed_) return;
  conn->watched_changed_ = true;
  conn->watched_changes_->fetch_add(1, std::memory_order_acq_rel);
}

void Connection::watch_table(const std::string& table, std::atomic<std::uint64_t>& changes) {
  watched_ = table;
  watched_changes_ = &changes;
  sqlite3_update_hook(db_, &Connection::on_row_change, this);
}

bool Connection::take_watched_change() {
  const bool changed = watched_changed_;
  watched_changed_ = false;
  return changed;
}

DbResult<void> Connection::exec_control(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return {};
  DbError error(message ? message : sqlite3_errmsg(db_));
  sqlite3_free(message);
  return error;
}

DbResult<sqlite3_stmt*> Connection::prepare(std::string_view sql) {
  if (auto it = cache_.find(sql); it != cache_.end()) {
    lru_.splice(lru_.begin(), lru_, it->second.lru);
    return it->second.stmt;
  }
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                    &stmt, &tail);
  if (rc != SQLITE_OK) return last_error();
  if (!stmt) return DbError("empty statement");
  if (!only_blank_or_semicolons(tail, sql.data() + sql.size())) {
    sqlite3_finalize(stmt);
    return DbError("one statement expected, the text holds more");
  }
  if (cache_.size() >= CACHE_CAPACITY) {
    auto victim = cache_.find(std::string_view(lru_.back()));
    sqlite3_finalize(victim->second.stmt);
    cache_.erase(victim);
    lru_.pop_back();
  }
  lru_.emplace_front(sql);
  cache_.emplace(std::string_view(lru_.front()), Cached{stmt, lru_.begin()});
  return stmt;
}

DbResult<ExecResult> Connection::exec(std::string_view sql, const DbArray& args) {
  auto stmt = prepare(sql);
  if (!stmt) return stmt.error();
  Prepared p(*stmt);
  if (auto r = p.bind(args); !r) return r.error();
  int rc;
  while ((rc = sqlite3_step(p.get())) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) return last_error();
  // A write into a file that is no longer the catalog is lost; it must not be reported as done.
  if (auto in_place = check_file(); !in_place) return in_place.error();
  return ExecResult{static_cast<std::uint64_t>(sqlite3_changes64(db_)),
                    static_cast<std::int64_t>(sqlite3_last_insert_rowid(db_))};
}

DbResult<Rows> Connection::query(std::string_view sql, const DbArray& args,
                                 std::span<const std::string_view> only_columns) {
  auto stmt = prepare(sql);
  if (!stmt) return stmt.error();
  Prepared p(*stmt);
  if (auto r = p.bind(args); !r) return r.error();
  // The layout is read after the first step: SQLite re-prepares a statement made stale by a schema
  // change only inside that step, and before it the cached statement still shows its old columns.
  int rc = sqlite3_step(p.get());
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return last_error();
  const int count = sqlite3_column_count(p.get());
  std::vector<int> kept;
  std::vector<std::string> names;
  std::vector<DeclKind> decls;
  for (int i = 0; i < count; ++i) {
    const char* name = sqlite3_column_name(p.get(), i);
    std::string text = name ? name : "";
    if (!only_columns.empty() && std::find(only_columns.begin(), only_columns.end(), text) == only_columns.end()) {
      continue;
    }
    kept.push_back(i);
    names.push_back(std::move(text));
    decls.push_back(decl_kind_of(sqlite3_column_decltype(p.get(), i)));
  }
  const std::size_t width = kept.size();
  // A result may repeat a column name (joins); the later column then wins, as in a map.
  bool unique = true;
  for (std::size_t i = 0; i < width && unique; ++i) {
    for (std::size_t j = 0; j < i && unique; ++j) unique = names[i] != names[j];
  }
  Rows rows;
  std::vector<DbValue> values(width);
  while (rc == SQLITE_ROW) {
    for (std::size_t i = 0; i < width; ++i) values[i] = read_column(p.get(), kept[i], decls[i]);
    rc = sqlite3_step(p.get());
    // The last row (often the only one) takes the names over instead of copying them.
    const bool last = rc != SQLITE_ROW;
    Row row;
    row.reserve(width);
    for (std::size_t i = 0; i < width; ++i) {
      DbValue name = last ? DbValue(std::move(names[i])) : DbValue(names[i]);
      if (unique) {
        row.entries().emplace_back(std::move(name), std::move(values[i]));
      } else {
        row.insert_or_assign(std::move(name), std::move(values[i]));
      }
    }
    rows.push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) return last_error();
  return rows;
}

}  // namespace orvel_depot_lib::db
