// The async_task_info table: the queue of background jobs. A job is one row (AsyncTaskInfo with its
// TaskData); there is no queue in memory, so jobs survive a restart and the task runner finds its work
// by querying the table on every pass.
//
// Texts, exactly:
//   insert:            "insert into async_task_info (id,task_type,...) VALUES (?,...)"  non-null columns
//   select by status:  "select * from async_task_info  where status=? order by atime asc limit 10"
//   status update:     "update async_task_info set status=?,ftime=?,remark=?,try_times=? where id=?"
// The rows hold no bytes, so the column cipher never changes them.
//
// Errors: a failing statement or an undecodable row gives AppError Db. Stateless; every operation runs
// on the executor it is given and is as thread-safe as it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.h"
#include "app/gfile/tables/row_clock.h"
#include "app/serial/job_rows.h"
#include "platform/db/executor.h"

namespace orvel_depot_lib::schedule {

using serial::AsyncTaskInfo;
using serial::TaskData;

// Job kinds.
inline constexpr std::uint8_t TASK_TYPE_PICTURE = 1;

// Job states.
inline constexpr std::uint8_t JOB_WAITING = 0;
inline constexpr std::uint8_t JOB_RUNNING = 1;
inline constexpr std::uint8_t JOB_DONE = 2;
inline constexpr std::uint8_t JOB_FAILED = 3;

// The most rows one select by status returns.
inline constexpr std::size_t JOB_BATCH = 10;

// A new job row, not stored: a new ULID id and atime from one clock reading, no ftime and remark,
// try_times 0.
Result<AsyncTaskInfo> new_async_task(std::uint8_t task_type, std::uint8_t status, TaskData data,
                                     const gfile::RowClock& clock = gfile::system_row_clock());

class AsyncTaskTable {
 public:
  static constexpr std::string_view NAME = "async_task_info";

  // Inserts the row's non-null columns; rows inserted.
  static Result<std::uint64_t> insert(db::Executor& ex, const AsyncTaskInfo& row);
  // Up to 10 jobs in `status`, oldest atime first.
  static Result<std::vector<AsyncTaskInfo>> select_by_status(db::Executor& ex, std::uint8_t status);
  // Gives the stored job with `row`'s id the status, remark and try count, and ftime = now. An id that
  // matches no row (or a row without id) changes nothing and is a success.
  static Result<void> update_status(db::Executor& ex, const AsyncTaskInfo& row, std::uint8_t status,
                                    std::string_view remark, std::uint8_t try_times,
                                    const gfile::RowClock& clock = gfile::system_row_clock());
};

}  // namespace orvel_depot_lib::schedule
