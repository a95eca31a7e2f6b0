/*
 * Builds SQL text with "?" markers and matching arguments, runs statements, and turns database
 * errors into application errors. Table and column names go into the text as they are, since SQL
 * binds only values.
 */
#include "app/gfile/tables/row_ops.h"

namespace orvel_depot_lib::gfile {

db::Statement update_by_column_statement(std::string_view table, const db::DbMap& row, std::string_view column,
                                         bool skip_null) {
  db::Statement statement;
  statement.sql = "update " + std::string(table) + " set ";
  bool first = true;
  for (const auto& [key, value] : row) {
    const auto* name = key.get_if<std::string>();
    // The key column belongs to the where clause, so it is not set; keys that are not text are
    // passed over.
    if (!name || *name == column || (skip_null && value.is_null())) continue;
    if (!first) statement.sql += ',';
    first = false;
    statement.sql += *name + "=?";
    statement.args.push_back(value);
  }
  statement.sql += " where " + std::string(column) + " = ?";
  const db::DbValue* key_value = row.find(column);
  // Pushed last to meet the final marker. A row lacking the key column binds null, which equals
  // nothing, so no row is updated.
  statement.args.push_back(key_value ? *key_value : db::DbValue{});
  return statement;
}

// For n = 3 this gives "(?,?,?)", for 0 "()".
std::string value_markers(std::size_t n) {
  std::string out = "(";
  for (std::size_t i = 0; i < n; ++i) out += i == 0 ? "?" : ",?";
  return out + ")";
}

db::Statement delete_by_column_statement(std::string_view table, std::string_view column, db::DbValue value) {
  return {"delete from " + std::string(table) + " where " + std::string(column) + " = ?", {std::move(value)}};
}

std::string select_text(std::string_view columns, std::string_view table, std::string_view tail) {
  std::string sql;
  sql.reserve(16 + columns.size() + table.size() + tail.size());
  sql += "select ";
  sql += columns;
  sql += " from ";
  sql += table;
  sql += tail;
  return sql;
}

AppError db_error(const db::DbError& error) { return AppError::db(error.message); }

AppError unknown_column() { return AppError(AppErrorKind::InvalidParameter); }

Result<std::uint64_t> exec_rows(db::Executor& ex, db::Statement statement, db::StatementFlags flags) {
  auto done = ex.exec(std::move(statement.sql), std::move(statement.args), flags);
  if (!done) return db_error(done.error());
  return done->rows_affected;
}

// Extends a page that was cut inside a run of equal mtimes. If it ends at mtime 5, id "b", and "c"
// also has mtime 5, going on from mtimes above 5 would miss "c"; it is appended here, so the page
// can outgrow its limit.
Result<void> complete_mtime_ties(db::Executor& ex, std::string_view table, db::Rows& page_rows) {
  if (page_rows.empty()) return {};
  const db::DbValue* mtime = page_rows.back().find("mtime");
  const db::DbValue* id = page_rows.back().find("id");
  if (!mtime || mtime->is_null()) return {};
  // The page is ordered by (mtime, id), so the rows still missing for this mtime are those with a
  // greater id. Rows without an id sort first and are already on the page when the last one has one.
  std::string where = " where mtime=?";
  // The values are copied into the arguments because mtime and id point into the last page row,
  // and appending rows below may move it.
  db::DbArray args{*mtime};
  if (id && !id->is_null()) {
    where += " and id>?";
    args.push_back(*id);
  } else {
    where += " and id is not null";
  }
  auto ties = ex.query(select_text("*", table, where + " order by  mtime   asc, id asc"), std::move(args));
  if (!ties) return db_error(ties.error());
  for (auto& row : *ties) page_rows.push_back(std::move(row));
  return {};
}

}  // namespace orvel_depot_lib::gfile
