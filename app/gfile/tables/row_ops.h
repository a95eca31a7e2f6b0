// Row operations: the one generic set of statements that every catalog table takes from its row type's
// field table — insert, update by column, delete by column, select by id, the paged select, the sync
// push page (select by mtime), and applying a row pulled from the sync server.
//
// The texts, with the blanks the column cipher depends on kept exactly:
//   insert:            "insert into T (c1,c2) VALUES (?,?)"    the row's non-null columns, field order
//   update by column:  "update T set c1=?,c2=? where K = ?"    non-null columns except K; K's value last
//   delete by column:  "delete from T where K = ?"
//   select by id:      "select * from T where id = ?"          (" limit 1" for the tables that have it)
//   paged select:      "select count(1) as count from T" + where, then "select * from T" + where + tail
//   select by mtime:   the paged select with where " where mtime>? order by  mtime   asc"
// Column names come from the field table only: a column that is not a field of the row type is refused
// before any SQL is built. Every value is bound; text from outside never enters a statement.
//
// Errors: a failing statement or an undecodable result gives AppError Db carrying the database error.
// Stateless; every operation runs on the executor it is given (the shared Database, or a Transaction
// when the caller needs several statements to stand or fall together) and is as thread-safe as it.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/error.h"
#include "app/gfile/tables/sql_tail.h"
#include "app/response.h"
#include "app/serial/row_engine.h"
#include "platform/db/executor.h"
#include "platform/db/query.h"
#include "platform/db/value_text.h"

namespace orvel_depot_lib::gfile {

// The `src` of every row written from a sync reply; local rows carry "".
inline constexpr std::string_view SYNC_SRC_MARKER = "orvid_src_other_vesk";

// The where-text of the sync push page. "order by  mtime   asc" (two blanks, three blanks) is what
// tells the column cipher to hand the rows back sealed, ready for the sync server.
inline constexpr std::string_view MTIME_WHERE = " where mtime>? order by  mtime   asc";

// Whether a table's select by id ends in " limit 1".
enum class ByIdLimit : bool { None, One };

// ---- Statement texts (pure) ----

// "update T set ... where column = ?"; assignments in the row's order, without `column` and, when
// `skip_null`, without null values; the row's value of `column` is bound last (null when absent).
db::Statement update_by_column_statement(std::string_view table, const db::DbMap& row, std::string_view column,
                                         bool skip_null);
// "delete from T where column = ?" binding `value`.
db::Statement delete_by_column_statement(std::string_view table, std::string_view column, db::DbValue value);
// "(?,?,…)": one marker for each of `n` bound values, for "… in (…)".
std::string value_markers(std::size_t n);
// "select " + columns + " from " + table + tail.
std::string select_text(std::string_view columns, std::string_view table, std::string_view tail);

// ---- Results ----

// The database error as the application reports it: Db, carrying the database's message.
AppError db_error(const db::DbError& error);
// Refusal of a column name that is not a field of the table's row type: InvalidParameter.
AppError unknown_column();

// Runs a statement that changes rows; the number of rows changed.
Result<std::uint64_t> exec_rows(db::Executor& ex, db::Statement statement, db::StatementFlags flags = {});

template <serial::RowType T>
Result<T> decode_row(db::Row row) {
  auto decoded = serial::take_row_map<T>(row);
  if (!decoded) return AppError::db(std::move(decoded).error());
  return std::move(*decoded);
}

template <serial::RowType T>
Result<std::vector<T>> decode_rows(db::Rows rows) {
  std::vector<T> out;
  out.reserve(rows.size());
  for (auto& row : rows) {
    auto decoded = decode_row<T>(std::move(row));
    if (!decoded) return decoded.error();
    out.push_back(std::move(*decoded));
  }
  return out;
}

// A page without records reporting `request`: its page number (below 1 as 1), its size (0 as 10, a
// negative one as 0) and its count flag.
template <class T>
PagedResult<T> page_shell(const db::PageRequest& request) {
  PagedResult<T> page;
  page.page_no = static_cast<std::uint64_t>(request.reported_page_no());
  page.page_size = request.page_size < 0 ? 0 : static_cast<std::uint64_t>(request.reported_page_size());
  page.do_count = request.do_count;
  return page;
}

// A page of the database layer as a PagedResult of T.
template <serial::RowType T>
Result<PagedResult<T>> decode_page(db::Page page) {
  auto records = decode_rows<T>(std::move(page.records));
  if (!records) return records.error();
  PagedResult<T> out;
  out.records = std::move(*records);
  out.total = page.total;
  out.page_no = static_cast<std::uint64_t>(page.page_no);
  out.page_size = page.page_size < 0 ? 0 : static_cast<std::uint64_t>(page.page_size);
  out.do_count = page.do_count;
  return out;
}

// Every row of a select, decoded.
template <serial::RowType T>
Result<std::vector<T>> select_rows(db::Executor& ex, std::string sql, db::DbArray args = {},
                                   db::StatementFlags flags = {}) {
  auto rows = ex.query(std::move(sql), std::move(args), flags);
  if (!rows) return db_error(rows.error());
  return decode_rows<T>(std::move(*rows));
}

// None for no row, the row for one, Db for more than one.
template <serial::RowType T>
Result<std::optional<T>> select_optional(db::Executor& ex, std::string sql, db::DbArray args = {}) {
  auto row = db::fetch_optional(ex, std::move(sql), std::move(args));
  if (!row) return db_error(row.error());
  if (!*row) return std::optional<T>{};
  auto decoded = decode_row<T>(std::move(**row));
  if (!decoded) return decoded.error();
  return std::optional<T>(std::move(*decoded));
}

// The count form and the row form of a paged read, run as the page request says, decoded as T.
template <serial::RowType T>
Result<PagedResult<T>> select_paged(db::Executor& ex, const db::PageRequest& request, db::Statement count_form,
                                    db::Statement row_form, db::StatementFlags flags = {}) {
  auto page = db::fetch_page(ex, request, std::move(count_form), std::move(row_form), flags);
  if (!page) return db_error(page.error());
  return decode_page<T>(std::move(*page));
}

// Appends to a sync push page every further row that shares the page's last mtime, so that moving the
// push mark to that mtime loses none of them. Needed only when the page reached its limit.
Result<void> complete_mtime_ties(db::Executor& ex, std::string_view table, db::Rows& page_rows);

// ---- The generic operations of one table ----
//
// Spec names the table: `static constexpr std::string_view NAME` and `static constexpr ByIdLimit BY_ID`.
// A table exposes the forms it has with using-declarations over a private base.
template <serial::RowType T, class Spec>
class RowOps {
 public:
  using Row = T;

  static constexpr std::string_view table_name() { return Spec::NAME; }

  // Inserts one row: the list insert with a list of one row and a batch size of 1.
  static Result<std::uint64_t> insert(db::Executor& ex, const T& row) { return insert_list(ex, {row}, 1); }

  // Inserts `rows`, `batch_size` rows per statement, in list order (a batch size of 0 inserts nothing).
  // An empty list fails with "insert can not insert empty array tables!" before anything runs; the
  // first failing batch ends the insert and earlier batches stay. Rows inserted.
  static Result<std::uint64_t> insert_list(db::Executor& ex, const std::vector<T>& rows, std::size_t batch_size) {
    return insert_maps(ex, value_maps(rows), batch_size, {});
  }

  // Overwrites the rows whose `column` equals the row's own value of it; see update_by_column_statement.
  static Result<std::uint64_t> update_by_column(db::Executor& ex, const T& row, std::string_view column,
                                                bool skip_null = true) {
    return update_map(ex, value_map(row), column, skip_null, {});
  }

  // Deletes the rows whose `column` equals `value`. Rows deleted (0 when none matched).
  static Result<std::uint64_t> delete_by_column(db::Executor& ex, std::string_view column, db::DbValue value) {
    if (!is_column(column)) return unknown_column();
    return exec_rows(ex, delete_by_column_statement(Spec::NAME, column, std::move(value)));
  }

  // The row with this id (text, or an integer for the settings tables), or none; Db when several rows
  // have it.
  template <class Id>
    requires std::constructible_from<db::DbValue, const Id&>
  static Result<std::optional<T>> select_by_id(db::Executor& ex, const Id& id) {
    const std::string_view tail = Spec::BY_ID == ByIdLimit::One ? " where id = ? limit 1" : " where id = ?";
    return select_optional<T>(ex, select_text("*", Spec::NAME, tail), {db::DbValue(id)});
  }

  // The sync push page: rows whose mtime is above `mtime`, oldest change first and ties by id, with
  // byte columns as stored. The tail's limit is exceeded only by the rows that share the last row's
  // mtime, which all come along.
  static Result<PagedResult<T>> select_by_mtime(db::Executor& ex, const db::PageRequest& request,
                                                std::uint64_t mtime, const SqlTail& tail) {
    db::Statement count_form{select_text("count(1) as count", Spec::NAME, MTIME_WHERE), {db::DbValue(mtime)}};
    db::Statement row_form{select_text("*", Spec::NAME, MTIME_WHERE) + ", id asc" + tail.text(),
                           {db::DbValue(mtime)}};
    auto page = db::fetch_page(ex, request, std::move(count_form), std::move(row_form));
    if (!page) return db_error(page.error());
    const auto limit = tail.row_limit();
    if (limit && *limit > 0 && page->records.size() >= static_cast<std::size_t>(*limit)) {
      if (auto ties = complete_mtime_ties(ex, Spec::NAME, page->records); !ties) return ties.error();
    }
    return decode_page<T>(std::move(*page));
  }

  // Applies one row pulled from the sync server: inserted when no row has its id, written over the
  // stored row when strictly newer by mtime (a missing mtime counts as 0), else left alone. The row's
  // src becomes the sync marker first, whatever happens next, and the write stores its byte values as
  // received (already sealed by the peer). A row without id is refused (InvalidParameter).
  static Result<void> insert_or_update_without_sync(db::Executor& ex, T& row) {
    row.src = std::string(SYNC_SRC_MARKER);
    if (!row.id) return AppError(AppErrorKind::InvalidParameter);
    auto stored = select_by_id(ex, *row.id);
    if (!stored) return stored.error();
    const db::StatementFlags as_received{.store_as_received = true};
    if (!*stored) {
      auto inserted = insert_maps(ex, value_maps({row}), 1, as_received);
      if (!inserted) return inserted.error();
      return {};
    }
    if ((*stored)->mtime.value_or(0) >= row.mtime.value_or(0)) return {};
    auto updated = update_map(ex, value_map(row), "id", true, as_received);
    if (!updated) return updated.error();
    return {};
  }

 protected:
  // A paged read of this table: "select count(1) as count from T" + where, and
  // "select * from T" + where + tail, both binding `params`.
  static Result<PagedResult<T>> select_page(db::Executor& ex, const db::PageRequest& request,
                                            std::string_view where, db::DbArray params, const SqlTail& tail) {
    db::Statement count_form{select_text("count(1) as count", Spec::NAME, where), params};
    db::Statement row_form{select_text("*", Spec::NAME, where) + tail.text(), std::move(params)};
    return select_paged<T>(ex, request, std::move(count_form), std::move(row_form));
  }

  // Every row of "select * from T" + tail.
  static Result<std::vector<T>> select_all_with(db::Executor& ex, std::string_view tail, db::DbArray args = {}) {
    return select_rows<T>(ex, select_text("*", Spec::NAME, tail), std::move(args));
  }

  static bool is_column(std::string_view column) {
    return serial::row_fields<T>().identify(column) < serial::row_fields<T>().size();
  }

  // The row's values as its statements bind them. Redacted text fields are bound through
  // db::redacted, so the statement log shows them by length only; byte fields need no such wrapping
  // (the log never shows bytes) and stay as they are for the column cipher.
  static db::DbMap value_map(const T& row) {
    db::DbMap map = std::move(*serial::serialize_row_value(row).template get_if<db::DbMap>());
    const auto infos = serial::row_fields<T>().infos();
    for (std::size_t i = 0; i < infos.size(); ++i) {
      if (!infos[i].redacted || infos[i].kind != serial::FieldKind::Text) continue;
      db::DbValue& value = map.entries()[i].second;
      if (!value.is_null()) value = db::redacted(std::move(value));
    }
    return map;
  }

  static std::vector<db::DbMap> value_maps(const std::vector<T>& rows) {
    std::vector<db::DbMap> maps;
    maps.reserve(rows.size());
    for (const T& row : rows) maps.push_back(value_map(row));
    return maps;
  }

  // The insert of value maps; tables whose rows need a value treated on the way (a redacted
  // credential) build the maps themselves.
  static Result<std::uint64_t> insert_maps(db::Executor& ex, const std::vector<db::DbMap>& rows,
                                           std::size_t batch_size, db::StatementFlags flags) {
    auto inserted = db::insert_batch(ex, Spec::NAME, rows, batch_size, flags);
    if (!inserted) return db_error(inserted.error());
    return *inserted;
  }

  static Result<std::uint64_t> update_map(db::Executor& ex, const db::DbMap& row, std::string_view column,
                                          bool skip_null, db::StatementFlags flags) {
    if (!is_column(column)) return unknown_column();
    return exec_rows(ex, update_by_column_statement(Spec::NAME, row, column, skip_null), flags);
  }
};

// The forms of a catalog table that the sync engine pushes and pulls and that removes rows by column:
// file_info, file_meta, file_star and playlist. Tables add their own reads on top; the generic
// helpers stay reachable to them.
template <serial::RowType T, class Spec>
class SyncedTable : protected RowOps<T, Spec> {
  using Ops = RowOps<T, Spec>;

 public:
  using Ops::delete_by_column;
  using Ops::insert;
  using Ops::insert_list;
  using Ops::insert_or_update_without_sync;
  using Ops::select_by_id;
  using Ops::select_by_mtime;
  using Ops::table_name;
  using Ops::update_by_column;
};

}  // namespace orvel_depot_lib::gfile
