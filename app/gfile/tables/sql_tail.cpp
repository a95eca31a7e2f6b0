/*
 * Builds the closing order and limit text of a paged read and keeps the same limit as a number,
 * which callers compare with the rows returned.
 */
#include "app/gfile/tables/sql_tail.h"

#include "app/gfile/file_kind.h"
#include "app/catalog/opened_name.h"

namespace orvel_depot_lib::gfile {
namespace {

std::string limit_offset(const db::PageRequest& request) {
  return "limit " + std::to_string(request.limit()) + " offset " + std::to_string(request.offset());
}

}  // namespace

// The rowid settles equal names, so that rows do not shift between one offset and the next.
std::string name_order_sql(bool descending) {
  return " order by " + std::string(opened_name::OPENED_NAME_SQL) + (descending ? " desc" : " asc") + ", rowid";
}

SqlTail SqlTail::page(SqlFragment prefix, const db::PageRequest& request) {
  return SqlTail(std::string(prefix.text) + limit_offset(request), request.limit());
}

SqlTail SqlTail::ordered_page(std::uint8_t order_type, const db::PageRequest& request) {
  // Type 4 stays 4; 0, 1 or 9 becomes 3.
  const std::uint8_t sql_order = (order_type >= 2 && order_type <= 5) ? order_type : 3;
  return SqlTail(std::string(order_by_sql(sql_order)) + " " + limit_offset(request), request.limit());
}

SqlTail SqlTail::name_page(bool descending, const db::PageRequest& request) {
  return SqlTail(name_order_sql(descending) + " " + limit_offset(request), request.limit());
}

SqlTail SqlTail::limit(std::int64_t rows) {
  // SQLite reads a negative limit as no limit, so it becomes 0.
  if (rows < 0) rows = 0;
  return SqlTail(" limit " + std::to_string(rows), rows);
}

}  // namespace orvel_depot_lib::gfile
