// Sync progress per synchronised table, kept in the table sync_status: the pull mark `from_mtime` and the
// push mark `to_mtime` of each table name.
//
// The operations run one statement at a time on the given executor and hold no lock; the read-then-write
// steps are not atomic, so one sync pass at a time uses them, one table after the other.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/error.h"
#include "app/sync/sql_executor_shim.h"
#include "app/serial/job_rows.h"

namespace orvel_depot_lib::sync {

using serial::SyncStatus;

// Every row of sync_status named `name`, in the order the database returns them.
Expected<std::vector<SyncStatus>, std::string> select_by_name(SqlExecutor& db, std::string_view name);
// Inserts `rows` in statements of at most `batch_size` rows; the total of rows changed.
Expected<std::uint64_t, std::string> sync_status_insert_batch(SqlExecutor& db, const std::vector<SyncStatus>& rows,
                                                             std::size_t batch_size);
// Writes the non-null fields of `row` other than `key_column` into every row whose key matches.
Expected<std::uint64_t, std::string> sync_status_update_by_column(SqlExecutor& db, const SyncStatus& row,
                                                                 std::string_view key_column);

// The marks (from_mtime, to_mtime) of `table_name`; a missing row is created at (0, 0). Db on failure.
Result<std::pair<std::uint64_t, std::uint64_t>> query_sync_status(SqlExecutor& db, std::string_view table_name);
// Stores the given marks of `table_name`; a mark not given keeps its stored value. Db on failure.
Result<void> update_mtime(SqlExecutor& db, std::string_view table_name, std::optional<std::uint64_t> from_mtime,
                          std::optional<std::uint64_t> to_mtime);

}  // namespace orvel_depot_lib::sync
