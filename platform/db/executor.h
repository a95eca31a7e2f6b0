// Executor: something that runs statements through its database's interceptor chain — the Database
// itself (any pooled connection), a Session (one connection) or a Transaction.
//
// Thread-safety is that of the implementation: a Database may be shared by every thread; a Session or
// Transaction belongs to one thread at a time.
#pragma once

#include <string>

#include "platform/db/interceptor.h"

namespace orvel_depot_lib::db {

class Executor {
 public:
  virtual ~Executor() = default;

  // Runs a statement that returns no rows (or whose rows are not wanted): rows changed.
  DbResult<ExecResult> exec(std::string sql, DbArray args = {}, StatementFlags flags = {});
  // Runs a statement and returns every row, in result order.
  DbResult<Rows> query(std::string sql, DbArray args = {}, StatementFlags flags = {});

 protected:
  // Runs one statement through the chain; the result's index matches `kind`.
  virtual StatementResult run(StatementKind kind, std::string sql, DbArray args, StatementFlags flags) = 0;
};

}  // namespace orvel_depot_lib::db
