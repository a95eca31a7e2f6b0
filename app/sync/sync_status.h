// Sync progress per synchronised table, kept in the table sync_status: the pull mark `from_mtime` and the
// push mark `to_mtime` of each table name.
//
// The operations run one statement at a time on the given executor and hold no lock. A missing row is
// created by one statement that also checks for it, so callers running at once leave one row per
// table; the update of marks is a plain read-then-write, so one sync pass at a time changes them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "app/error.h"
#include "app/serial/job_rows.h"
#include "platform/db/executor.h"

namespace orvel_depot_lib::sync {

using serial::SyncStatus;

// Every row of sync_status named `name`, in the order the database returns them.
db::DbResult<std::vector<SyncStatus>> select_by_name(db::Executor& db, std::string_view name);
// Inserts `rows` in statements of at most `batch_size` rows: the rows changed, summed, and the last
// insert id of the last statement.
db::DbResult<db::ExecResult> sync_status_insert_batch(db::Executor& db, const std::vector<SyncStatus>& rows,
                                                      std::size_t batch_size);
// Writes the non-null fields of `row` other than `key_column` into every row whose key matches.
db::DbResult<db::ExecResult> sync_status_update_by_column(db::Executor& db, const SyncStatus& row,
                                                          std::string_view key_column);

// The marks (from_mtime, to_mtime) of `table_name`; a missing row is created at (0, 0). Db on failure.
Result<std::pair<std::uint64_t, std::uint64_t>> query_sync_status(db::Executor& db, std::string_view table_name);
// Stores the given marks of `table_name`; a mark not given keeps its stored value. Db on failure.
Result<void> update_mtime(db::Executor& db, std::string_view table_name, std::optional<std::uint64_t> from_mtime,
                          std::optional<std::uint64_t> to_mtime);

}  // namespace orvel_depot_lib::sync
