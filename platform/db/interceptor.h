// Interceptor: a hook pair that every statement of a Database passes, in the order of the chain.
//
// `before` sees the statement text and its arguments and may change both; an error fails the statement
// without running it. `after` sees the result (an execution count or the selected rows, each a success
// or a failure) and may change it. Each answers whether the chain goes on with the next interceptor's
// hook of the same phase. Interceptors are shared by every thread that runs statements: implementations
// must be safe to call concurrently.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/db/db_error.h"
#include "platform/db/value.h"

namespace orvel_depot_lib::db {

enum class StatementKind : std::uint8_t { Exec, Query };

// Per-statement options chosen by the caller.
struct StatementFlags {
  // The row is written exactly as it arrived from a sync peer: its byte values are already in their
  // stored (sealed) form. Only the row-apply code of sync sets this; no argument value ever implies it.
  bool store_as_received = false;
  // When not empty, a query's rows hold only the result columns of these names (a repeated name keeps
  // the later column, as in a whole row), and the other columns are never decoded: for a caller that
  // needs a few columns of a statement whose text is given, such as ids out of rows that carry names.
  std::span<const std::string_view> only_columns;
};

struct ExecResult {
  std::uint64_t rows_affected = 0;
  std::int64_t last_insert_rowid = 0;
};

// One selected row: column name → value, in result column order.
using Row = DbMap;
using Rows = std::vector<Row>;

// The result as the after-hooks see it: index 0 for exec statements, 1 for queries.
using StatementResult = std::variant<DbResult<ExecResult>, DbResult<Rows>>;

struct StatementContext {
  StatementKind kind = StatementKind::Exec;
  StatementFlags flags;
};

class Interceptor {
 public:
  virtual ~Interceptor() = default;
  // A stable name for logs and tests.
  virtual std::string_view name() const = 0;
  // Runs before the statement; true: the next interceptor's before-hook runs too.
  virtual DbResult<bool> before(const StatementContext& ctx, std::string& sql, DbArray& args) = 0;
  // Runs after the statement with the arguments as bound; true: the next after-hook runs too.
  virtual bool after(const StatementContext& ctx, const std::string& sql, const DbArray& args,
                     StatementResult& result) = 0;
};

}  // namespace orvel_depot_lib::db
