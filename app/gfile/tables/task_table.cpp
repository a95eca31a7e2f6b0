/*
 * Stamps a task row's new status, time and message in a single update.
 */
#include "app/gfile/tables/task_table.h"

namespace orvel_depot_lib::gfile {

Result<void> update_task_status(db::Executor& ex, std::string_view table, const std::optional<std::string>& id,
                                std::uint8_t status, std::optional<std::string_view> err_msg,
                                const RowClock& clock) {
  // The clock is read first, so a failing reading leaves the row untouched.
  auto now = now_millis(clock);
  if (!now) return now.error();
  // An absent id binds null, which `id=?` never matches: nothing changes, yet the call succeeds.
  auto changed = exec_rows(ex, {"update " + std::string(table) + " set status=?,mtime=?,err_msg=? where id=?",
                                {db::DbValue(static_cast<std::uint32_t>(status)), db::DbValue(*now),
                                 db::DbValue(err_msg.value_or("")), id ? db::DbValue(*id) : db::DbValue{}}});
  if (!changed) return changed.error();
  return {};
}

}  // namespace orvel_depot_lib::gfile
