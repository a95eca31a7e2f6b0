// Statement helpers over any Executor: optional-row reads, batch inserts and paged reads.
//
// Table and column names in generated statements must be plain identifiers ([A-Za-z_][A-Za-z0-9_]*);
// they come from a row's field table, never from outside input, and anything else is refused.
// Stateless; thread-safety is that of the executor passed in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/executor.h"

namespace orvel_depot_lib::db {

inline constexpr std::string_view EMPTY_INSERT_ERROR = "insert can not insert empty array tables!";

// True for a plain SQL identifier.
bool is_identifier(std::string_view name);

// None for no row, the row for one, an error for more than one.
DbResult<std::optional<Row>> fetch_optional(Executor& ex, std::string sql, DbArray args = {},
                                            StatementFlags flags = {});

// Inserts `rows` (column → value maps) into `table`, `batch_size` rows per statement, batches in list
// order: "insert into T (cols) VALUES (?,..),(?,..)". A batch's columns are those with a non-null value
// in its first row; every row of the batch must set exactly those (a batch whose rows differ is refused
// before it runs) and binds their values. An empty list fails before anything runs; a batch size of 0
// runs nothing and inserts 0 rows. The first failing batch ends the insert; earlier batches stay.
// Result: rows inserted.
DbResult<std::uint64_t> insert_batch(Executor& ex, std::string_view table, const std::vector<DbMap>& rows,
                                     std::size_t batch_size, StatementFlags flags = {});

// Saturating 64-bit arithmetic.
std::int64_t saturating_mul(std::int64_t a, std::int64_t b);
std::int64_t saturating_sub(std::int64_t a, std::int64_t b);

// A page request: 1-based page number, page size, and whether to count the whole set.
struct PageRequest {
  std::int64_t page_no = 1;
  std::int64_t page_size = 10;
  bool do_count = true;

  // Rows before the page: (page_no − 1) × page_size, saturating; 0 for page_no below 2 or size ≤ 0.
  std::int64_t offset() const;
  // Rows on the page: page_size, or 0 when it is not positive (an empty page).
  std::int64_t limit() const;
  // The page number and size as a result reports them: a page number below 1 as 1, size 0 as 10.
  std::int64_t reported_page_no() const;
  std::int64_t reported_page_size() const;
};

struct Page {
  Rows records;
  std::uint64_t total = 0;
  std::int64_t page_no = 1;
  std::int64_t page_size = 10;
  bool do_count = true;
};

// A statement text with its arguments.
struct Statement {
  std::string sql;
  DbArray args;
};

// Runs the count form (when the request counts) and then the row form, as two statements. The total is
// the value of the count form's one row and one column when that is a non-negative integer, and 0 for
// any other result or when not counting; only a failing statement fails the read. A request whose page
// size is not positive gives no records and does not run the row form. `flags` go with both, except
// that only_columns chooses the columns of the row form alone.
DbResult<Page> fetch_page(Executor& ex, const PageRequest& request, Statement count_form, Statement row_form,
                          StatementFlags flags = {});

}  // namespace orvel_depot_lib::db
