/*
 * Builds and runs statements through an Executor and turns its results into single rows, insert
 * counts or pages. Errors of the executor are passed on unchanged, and shapes the helpers cannot
 * accept become DbErrors of their own. insert_batch generates its SQL, so it checks each name that
 * goes into the text and binds the values as arguments; the other helpers run the caller's text as
 * given.
 */
#include "platform/db/query.h"

#include <algorithm>
#include <limits>

namespace orvel_depot_lib::db {
namespace {

constexpr std::int64_t I64_MAX = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t I64_MIN = std::numeric_limits<std::int64_t>::min();

// The names of the columns `row` sets (its non-null entries), in its order.
std::vector<std::string> set_columns(const DbMap& row) {
  std::vector<std::string> columns;
  for (const auto& [key, value] : row) {
    const auto* name = key.get_if<std::string>();
    // Nulls are left out, so the table's default applies to such a column. A key that is not Text
    // names no column.
    if (name && !value.is_null()) columns.push_back(*name);
  }
  return columns;
}

// Appends the values of `columns` in `row` to `args`; false when `row` does not set exactly those
// columns, no more and no fewer (what it appended is then of no use).
bool append_values(const DbMap& row, const std::vector<std::string>& columns, DbArray& args) {
  // Equal counts plus a hit for each name prove the two sets equal, since map keys are unique. For
  // columns id,name a row setting id,name,note fails on the count (3 against 2), and one setting
  // id,note passes it but fails on the missing name.
  std::size_t set = 0;
  for (const auto& [key, value] : row) {
    if (key.get_if<std::string>() && !value.is_null()) ++set;
  }
  if (set != columns.size()) return false;
  for (const auto& column : columns) {
    // Looked up by name, so a row listing its fields in another order still binds each value to
    // the right column.
    const DbValue* value = row.find(column);
    if (!value || value->is_null()) return false;
    args.push_back(*value);
  }
  return true;
}

// The total of a count form: the value of its one row's one column when that is a non-negative
// integer; 0 for anything else, which leaves the page to be read all the same.
std::uint64_t count_of(const Rows& rows) {
  if (rows.size() != 1 || rows.front().size() != 1) return 0;
  const DbValue& value = rows.front().entries().front().second;
  switch (value.kind()) {
    // Clamped before the cast: -1 would otherwise turn into a huge unsigned total.
    case DbKind::I32: return static_cast<std::uint64_t>(std::max(*value.get_if<std::int32_t>(), 0));
    case DbKind::I64: return static_cast<std::uint64_t>(std::max<std::int64_t>(*value.get_if<std::int64_t>(), 0));
    case DbKind::U32: return *value.get_if<std::uint32_t>();
    case DbKind::U64: return *value.get_if<std::uint64_t>();
    default: return 0;
  }
}

}  // namespace

bool is_identifier(std::string_view name) {
  if (name.empty()) return false;
  auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!alpha(name.front())) return false;
  for (char c : name) {
    if (!alpha(c) && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

DbResult<std::optional<Row>> fetch_optional(Executor& ex, std::string sql, DbArray args, StatementFlags flags) {
  auto rows = ex.query(std::move(sql), std::move(args), flags);
  if (!rows) return rows.error();
  // The statement has already run by now, so this error does not undo any change it made.
  if (rows->size() > 1) {
    return DbError("expected at most one row, the statement returned " + std::to_string(rows->size()));
  }
  if (rows->empty()) return std::optional<Row>{};
  return std::optional<Row>(std::move(rows->front()));
}

DbResult<std::uint64_t> insert_batch(Executor& ex, std::string_view table, const std::vector<DbMap>& rows,
                                     std::size_t batch_size, StatementFlags flags) {
  // Tested before the batch size, so an empty list is an error even when batch_size is 0.
  if (rows.empty()) return DbError(std::string(EMPTY_INSERT_ERROR));
  if (!is_identifier(table)) return DbError("invalid table name: " + std::string(table));
  std::uint64_t inserted = 0;
  if (batch_size == 0) return inserted;  // batches of no rows: nothing to write
  // Five rows in batches of 2 give the ranges 0-2, 2-4 and 4-5, each with its end excluded.
  for (std::size_t begin = 0; begin < rows.size(); begin += batch_size) {
    const std::size_t end = std::min(rows.size(), begin + batch_size);
    const auto columns = set_columns(rows[begin]);
    std::string sql = "insert into " + std::string(table) + " (";
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (!is_identifier(columns[i])) return DbError("invalid column name: " + columns[i]);
      if (i) sql += ',';
      sql += columns[i];
    }
    sql += ") VALUES ";
    // The same for each row of the batch: three columns give "(?,?,?)".
    std::string group = "(";
    for (std::size_t i = 0; i < columns.size(); ++i) group += i ? ",?" : "?";
    group += ')';
    DbArray args;
    // One flat list, row after row, matching the order of the placeholders: 2 columns and 3 rows
    // need 6 arguments.
    args.reserve(columns.size() * (end - begin));
    for (std::size_t r = begin; r < end; ++r) {
      // A row setting other columns would bind its values under the first row's names.
      if (!append_values(rows[r], columns, args)) return DbError("rows of one insert batch set different columns");
      if (r != begin) sql += ',';
      sql += group;
    }
    // Each batch is a statement of its own. To make the whole insert all-or-nothing, the caller
    // passes a Transaction and rolls it back on error.
    auto done = ex.exec(std::move(sql), std::move(args), flags);
    if (!done) return done.error();
    inserted += done->rows_affected;
  }
  return inserted;
}

std::int64_t saturating_mul(std::int64_t a, std::int64_t b) {
  std::int64_t out;
  if (!__builtin_mul_overflow(a, b, &out)) return out;
  // An overflowing product has no zero factor, so the signs alone give the direction: I64_MAX
  // times -2 becomes I64_MIN.
  return ((a < 0) != (b < 0)) ? I64_MIN : I64_MAX;
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out;
  if (!__builtin_sub_overflow(a, b, &out)) return out;
  // Subtraction overflows upwards only when b is negative: 0 - I64_MIN gives I64_MAX, while -2 -
  // I64_MAX gives I64_MIN.
  return b < 0 ? I64_MAX : I64_MIN;
}

std::int64_t PageRequest::offset() const {
  if (page_no < 2 || page_size <= 0) return 0;
  // page_no is at least 2 here, so the subtraction cannot overflow. Page 3 of size 10 skips 20
  // rows.
  return saturating_mul(page_no - 1, page_size);
}

std::int64_t PageRequest::limit() const { return page_size > 0 ? page_size : 0; }

std::int64_t PageRequest::reported_page_no() const { return page_no < 1 ? 1 : page_no; }

// Independent of limit(): size 0 is reported as 10 yet reads no rows, and a negative size is
// reported unchanged.
std::int64_t PageRequest::reported_page_size() const { return page_size == 0 ? 10 : page_size; }

DbResult<Page> fetch_page(Executor& ex, const PageRequest& request, Statement count_form, Statement row_form,
                          StatementFlags flags) {
  Page page;
  page.page_no = request.reported_page_no();
  page.page_size = request.reported_page_size();
  page.do_count = request.do_count;
  if (request.do_count) {
    StatementFlags count_flags = flags;
    // The count column need not be among the caller's names; filtering it out would leave a row
    // without columns and a total of 0.
    count_flags.only_columns = {};
    auto counted = ex.query(std::move(count_form.sql), std::move(count_form.args), count_flags);
    if (!counted) return counted.error();
    page.total = count_of(*counted);
  }
  // Comes after the count, so an empty page still carries the total. The row form must already
  // hold its own limit and offset, as the request's offset() is not applied here.
  if (request.limit() == 0) return page;
  auto rows = ex.query(std::move(row_form.sql), std::move(row_form.args), flags);
  if (!rows) return rows.error();
  page.records = std::move(*rows);
  return page;
}

}  // namespace orvel_depot_lib::db
