#include "app/sync/sync_status.h"

#include "platform/log/log.h"
#include "platform/log/span.h"

namespace orvel_depot_lib::sync {
namespace {

constexpr std::string_view TABLE = "sync_status";
constexpr std::string_view TARGET = "orvel_depot_lib::sync_service";

// The fields of a row in declaration order, null where absent.
std::vector<std::pair<std::string, db::DbValue>> fields_of(const SyncStatus& row) {
  const auto opt = [](const auto& v) { return v ? db::DbValue(*v) : db::DbValue(); };
  return {{"name", opt(row.name)}, {"from_mtime", opt(row.from_mtime)}, {"to_mtime", opt(row.to_mtime)}};
}

std::optional<std::uint64_t> mark_of(const db::DbValue* v) {
  if (v == nullptr) return std::nullopt;
  if (const auto* u = v->get_if<std::uint64_t>()) return *u;
  if (const auto* i = v->get_if<std::int64_t>()) return static_cast<std::uint64_t>(*i);
  if (const auto* i = v->get_if<std::int32_t>()) return static_cast<std::uint64_t>(*i);
  return std::nullopt;
}

SyncStatus row_of(const db::DbMap& map) {
  SyncStatus row;
  if (const auto* v = map.find("name"); v && v->get_if<std::string>()) row.name = *v->get_if<std::string>();
  row.from_mtime = mark_of(map.find("from_mtime"));
  row.to_mtime = mark_of(map.find("to_mtime"));
  return row;
}

AppError db_error(std::string text) { return AppError::db(std::move(text)); }

}  // namespace

Expected<std::vector<SyncStatus>, std::string> select_by_name(SqlExecutor& db, std::string_view name) {
  const std::string sql = "select * from " + std::string(TABLE) + " where name = ?";
  auto rows = db.query(sql, db::DbArray{db::DbValue(std::string(name))});
  if (!rows) return Unexpected(rows.error());
  std::vector<SyncStatus> out;
  for (const auto& map : *rows) out.push_back(row_of(map));
  return out;
}

Expected<std::uint64_t, std::string> sync_status_insert_batch(SqlExecutor& db, const std::vector<SyncStatus>& rows,
                                                             std::size_t batch_size) {
  if (rows.empty()) return Unexpected(std::string("insert can not insert empty array tables!"));
  if (batch_size == 0) batch_size = 1;
  std::uint64_t changed = 0;
  for (std::size_t start = 0; start < rows.size(); start += batch_size) {
    const std::size_t end = std::min(rows.size(), start + batch_size);
    // The column list is that of the chunk's first row; each group has its own row's non-null fields.
    std::string columns;
    for (const auto& [name, value] : fields_of(rows[start])) {
      if (value.is_null()) continue;
      columns += (columns.empty() ? "" : ",") + name;
    }
    std::string groups;
    db::DbArray args;
    for (std::size_t i = start; i < end; ++i) {
      std::string group;
      for (auto& [name, value] : fields_of(rows[i])) {
        if (value.is_null()) continue;
        group += group.empty() ? "?" : ",?";
        args.push_back(std::move(value));
      }
      groups += (i == start ? "" : ",") + ("(" + group + ")");
    }
    const std::string sql = "insert into " + std::string(TABLE) + " (" + columns + ") VALUES " + groups;
    auto n = db.execute(sql, args);
    if (!n) return Unexpected(n.error());
    changed += *n;
  }
  return changed;
}

Expected<std::uint64_t, std::string> sync_status_update_by_column(SqlExecutor& db, const SyncStatus& row,
                                                                 std::string_view key_column) {
  std::string sets;
  db::DbArray args;
  db::DbValue key;
  for (auto& [name, value] : fields_of(row)) {
    if (name == key_column) {
      key = value;
      continue;
    }
    if (value.is_null()) continue;
    sets += (sets.empty() ? "" : ",") + name + "=?";
    args.push_back(std::move(value));
  }
  args.push_back(std::move(key));
  const std::string sql = "update " + std::string(TABLE) + " set " + sets + " where " + std::string(key_column) + " = ?";
  return db.execute(sql, args);
}

Result<std::pair<std::uint64_t, std::uint64_t>> query_sync_status(SqlExecutor& db, std::string_view table_name) {
  auto rows = select_by_name(db, table_name);
  if (!rows) return db_error(rows.error());
  // A stored row with a null mark (never written by this code) reads as 0.
  if (!rows->empty()) return std::pair{rows->front().from_mtime.value_or(0), rows->front().to_mtime.value_or(0)};
  auto inserted = sync_status_insert_batch(db, {SyncStatus{.name = std::string(table_name), .from_mtime = 0, .to_mtime = 0}}, 1);
  if (!inserted) return db_error(inserted.error());
  return std::pair<std::uint64_t, std::uint64_t>{0, 0};
}

Result<void> update_mtime(SqlExecutor& db, std::string_view table_name, std::optional<std::uint64_t> from_mtime,
                          std::optional<std::uint64_t> to_mtime) {
  const auto text = [](const std::optional<std::uint64_t>& v) { return v ? std::to_string(*v) : std::string("None"); };
  log::Span span(TARGET, "update_mtime",
                 {{"table_name", table_name}, {"from_mtime", text(from_mtime)}, {"to_mtime", text(to_mtime)}});
  auto rows = select_by_name(db, table_name);
  if (!rows) return db_error(rows.error());
  if (rows->empty()) {
    // Callers read the marks first, which creates the row; should it be gone, it is created with the marks.
    const SyncStatus row{.name = std::string(table_name), .from_mtime = from_mtime.value_or(0),
                         .to_mtime = to_mtime.value_or(0)};
    auto inserted = sync_status_insert_batch(db, {row}, 1);
    if (!inserted) return db_error(inserted.error());
    return {};
  }
  SyncStatus row = rows->front();
  row.name = std::string(table_name);
  if (from_mtime) row.from_mtime = from_mtime;
  if (to_mtime) row.to_mtime = to_mtime;
  auto updated = sync_status_update_by_column(db, row, "name");
  if (!updated) return db_error(updated.error());
  return {};
}

}  // namespace orvel_depot_lib::sync
