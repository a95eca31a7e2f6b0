/*
 * Reads and writes the sync marks of each table through the caller's executor, using the serial
 * row engine to turn rows into value maps and back. The select, batch insert and update helpers
 * return database errors, which query_sync_status and update_mtime convert to AppError. Those two
 * read first, try an insert when no row is found, and then allow for another caller having
 * inserted in between.
 */
#include "app/sync/sync_status.h"

#include <algorithm>

#include "app/serial/row_engine.h"
#include "platform/log/span.h"

namespace orvel_depot_lib::sync {
namespace {

constexpr std::string_view TABLE = "sync_status";
constexpr std::string_view TARGET = "orvel_depot_lib::sync_service";

// The row's value map: every field in declaration order, null where absent.
db::DbMap fields_of(const SyncStatus& row) { return *serial::serialize_row_value(row).get_if<db::DbMap>(); }
// The key must hold a string, since the pointer is dereferenced untested; the maps of fields_of
// are keyed by field name.
std::string_view name_of(const db::DbValue& key) { return *key.get_if<std::string>(); }

AppError db_error(const db::DbError& e) { return AppError::db(e.message); }

// One statement that finds no row and inserts in the same step, so that callers running at once cannot
// both find none and both insert.
constexpr std::string_view INSERT_IF_MISSING_SQL =
    "insert into sync_status (name,from_mtime,to_mtime) select ?,?,? "
    "where not exists (select 1 from sync_status where name = ?)";

// True when the row was inserted, false when another caller's row was there first.
db::DbResult<bool> insert_if_missing(db::Executor& db, std::string_view name, std::uint64_t from_mtime,
                                     std::uint64_t to_mtime) {
  // The name is bound twice: first as the inserted value, last for the existence test.
  auto done = db.exec(std::string(INSERT_IF_MISSING_SQL),
                      {db::DbValue(name), db::DbValue(from_mtime), db::DbValue(to_mtime), db::DbValue(name)});
  if (!done) return std::move(done).error();
  return done->rows_affected == 1;
}

}  // namespace

db::DbResult<std::vector<SyncStatus>> select_by_name(db::Executor& db, std::string_view name) {
  auto rows = db.query("select * from " + std::string(TABLE) + " where name = ?", {db::DbValue(name)});
  if (!rows) return std::move(rows).error();
  std::vector<SyncStatus> out;
  for (const auto& map : *rows) {
    auto row = serial::deserialize_row_value<SyncStatus>(db::DbValue(map));
    // One row that cannot be decoded fails the whole read, and the rows decoded before it are
    // dropped.
    if (!row) return db::DbError(std::move(row).error());
    out.push_back(std::move(*row));
  }
  return out;
}

db::DbResult<db::ExecResult> sync_status_insert_batch(db::Executor& db, const std::vector<SyncStatus>& rows,
                                                      std::size_t batch_size) {
  if (rows.empty()) return db::DbError("insert can not insert empty array tables!");
  // A step of zero would keep the loop below from ever advancing.
  if (batch_size == 0) batch_size = 1;
  db::ExecResult total;
  for (std::size_t start = 0; start < rows.size(); start += batch_size) {
    const std::size_t end = std::min(rows.size(), start + batch_size);
    // The column list holds every field that some row of the chunk gives; a row without one binds null.
    std::vector<db::DbMap> maps;
    for (std::size_t i = start; i < end; ++i) maps.push_back(fields_of(rows[i]));
    std::vector<std::string_view> names;
    // The first map can stand for the whole chunk because each map lists every field, absent ones
    // as null.
    for (const auto& [key, value] : maps.front()) {
      const std::string_view name = name_of(key);
      // For example, a row with only name and from_mtime beside one with only name and to_mtime
      // gives all three columns, and each row binds one null.
      if (std::any_of(maps.begin(), maps.end(), [&](const db::DbMap& m) { return !m.find(name)->is_null(); })) {
        names.push_back(name);
      }
    }
    std::string columns;
    std::string group;
    for (const auto name : names) {
      columns += (columns.empty() ? "" : ",") + std::string(name);
      group += group.empty() ? "?" : ",?";
    }
    std::string groups;
    db::DbArray args;
    for (const auto& map : maps) {
      // Arguments are added row by row in column order to match the placeholders: two rows of
      // three columns give "(?,?,?),(?,?,?)" and six arguments.
      for (const auto name : names) args.push_back(*map.find(name));
      groups += (groups.empty() ? "(" : ",(") + group + ")";
    }
    auto done = db.exec("insert into " + std::string(TABLE) + " (" + columns + ") VALUES " + groups, std::move(args));
    // Chunks already executed are not undone here; a caller that needs all or nothing has to
    // supply the transaction.
    if (!done) return std::move(done).error();
    total.rows_affected += done->rows_affected;
    total.last_insert_rowid = done->last_insert_rowid;
  }
  return total;
}

db::DbResult<db::ExecResult> sync_status_update_by_column(db::Executor& db, const SyncStatus& row,
                                                          std::string_view key_column) {
  std::string sets;
  db::DbArray args;
  db::DbValue key_value;
  // Null fields are left out of the set list, so their stored values survive. A row named
  // "playlist" with from_mtime 5 and no to_mtime yields "set from_mtime=?" with the arguments 5
  // and "playlist".
  for (const auto& [key, value] : fields_of(row)) {
    if (name_of(key) == key_column) {
      key_value = value;
    } else if (!value.is_null()) {
      sets += (sets.empty() ? "" : ",") + std::string(name_of(key)) + "=?";
      args.push_back(value);
    }
  }
  // The key goes last because its placeholder, in the where clause, follows those of the set list.
  args.push_back(std::move(key_value));
  return db.exec("update " + std::string(TABLE) + " set " + sets + " where " + std::string(key_column) + " = ?",
                 std::move(args));
}

Result<std::pair<std::uint64_t, std::uint64_t>> query_sync_status(db::Executor& db, std::string_view table_name) {
  auto rows = select_by_name(db, table_name);
  if (!rows) return db_error(rows.error());
  // A stored row with a null mark (never written by this code) reads as 0.
  if (rows->empty()) {
    auto inserted = insert_if_missing(db, table_name, 0, 0);
    if (!inserted) return db_error(inserted.error());
    // Having inserted the row itself, this call knows both marks are zero and needs no second
    // read.
    if (*inserted) return std::pair<std::uint64_t, std::uint64_t>{0, 0};
    // The insert found a row already there, so its marks are read instead of assuming zeros.
    rows = select_by_name(db, table_name);
    if (!rows) return db_error(rows.error());
    if (rows->empty()) return AppError::db("the sync_status row of " + std::string(table_name) + " vanished");
  }
  // Should several rows share the name, the first one returned decides.
  return std::pair{rows->front().from_mtime.value_or(0), rows->front().to_mtime.value_or(0)};
}

Result<void> update_mtime(db::Executor& db, std::string_view table_name, std::optional<std::uint64_t> from_mtime,
                          std::optional<std::uint64_t> to_mtime) {
  const auto text = [](const std::optional<std::uint64_t>& v) { return v ? std::to_string(*v) : std::string("None"); };
  log::Span span(TARGET, "update_mtime",
                 {{"table_name", table_name}, {"from_mtime", text(from_mtime)}, {"to_mtime", text(to_mtime)}});
  auto rows = select_by_name(db, table_name);
  if (!rows) return db_error(rows.error());
  if (rows->empty()) {
    // Callers read the marks first, which creates the row; should it be gone, it is created with the marks.
    auto inserted = insert_if_missing(db, table_name, from_mtime.value_or(0), to_mtime.value_or(0));
    if (!inserted) return db_error(inserted.error());
    // The inserted row already holds the given marks, so no update follows.
    if (*inserted) return {};
  }
  SyncStatus row{};
  // With stored marks (5, 7) and only from_mtime 9 given, the update writes 9 and 7. If another
  // caller's insert came first, the row starts blank instead, and a mark not given stays null and
  // is left untouched by the update.
  if (!rows->empty()) row = rows->front();
  row.name = std::string(table_name);
  if (from_mtime) row.from_mtime = from_mtime;
  if (to_mtime) row.to_mtime = to_mtime;
  if (auto updated = sync_status_update_by_column(db, row, "name"); !updated) return db_error(updated.error());
  return {};
}

}  // namespace orvel_depot_lib::sync
