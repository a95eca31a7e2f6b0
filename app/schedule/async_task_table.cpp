/*
 * Keeps the queue of async tasks in a table. new_async_task only fills a row in memory; insert
 * stores it, select_by_status finds it again by its status, and update_status writes the new state
 * by id. The table calls run on the caller's executor, so the caller decides which transaction
 * they belong to.
 */
#include "app/schedule/async_task_table.h"

#include "app/gfile/tables/row_ops.h"
#include "platform/db/query.h"

namespace orvel_depot_lib::schedule {

Result<AsyncTaskInfo> new_async_task(std::uint8_t task_type, std::uint8_t status, TaskData data,
                                     const gfile::RowClock& clock) {
  auto stamp = gfile::new_row_stamp(clock);
  if (!stamp) return stamp.error();
  AsyncTaskInfo row;
  row.id = std::move(stamp->id);
  row.task_type = task_type;
  row.status = status;
  row.data = std::move(data);
  // Taken from the same stamp as the id; select_by_status sorts on it.
  row.atime = stamp->millis;
  row.try_times = 0;
  return row;
}

Result<std::uint64_t> AsyncTaskTable::insert(db::Executor& ex, const AsyncTaskInfo& row) {
  auto map = serial::serialize_row_value(row);
  auto inserted = db::insert_batch(ex, NAME, {std::move(*map.get_if<db::DbMap>())}, 1, {});
  if (!inserted) return gfile::db_error(inserted.error());
  return *inserted;
}

// Returns the ten oldest at most: with 12 rows in a status, the last two appear only once earlier
// ones have left it.
Result<std::vector<AsyncTaskInfo>> AsyncTaskTable::select_by_status(db::Executor& ex, std::uint8_t status) {
  return gfile::select_rows<AsyncTaskInfo>(
      ex, gfile::select_text("*", NAME, "  where status=? order by atime asc limit 10"), {db::DbValue(std::uint32_t{status})});
}

Result<void> AsyncTaskTable::update_status(db::Executor& ex, const AsyncTaskInfo& row, std::uint8_t status,
                                           std::string_view remark, std::uint8_t try_times,
                                           const gfile::RowClock& clock) {
  // ftime is set on every status change, whatever the new status.
  auto now = gfile::now_millis(clock);
  if (!now) return now.error();
  db::DbArray args{db::DbValue(std::uint32_t{status}), db::DbValue(*now), db::DbValue(remark), db::DbValue(std::uint32_t{try_times}),
                   row.id ? db::DbValue(*row.id) : db::DbValue()};
  auto changed = gfile::exec_rows(
      ex, db::Statement{"update async_task_info set status=?,ftime=?,remark=?,try_times=? where id=?", std::move(args)});
  // Only an error is passed on; the caller is not told whether a row had this id.
  if (!changed) return changed.error();
  return {};
}

}  // namespace orvel_depot_lib::schedule
