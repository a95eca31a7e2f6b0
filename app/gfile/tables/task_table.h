// TaskTable: what the upload and download task tables share — the generic insert, delete by column
// and select by id, the pages of running and of finished tasks (most recently changed first), and the
// status update that also stamps mtime and err_msg.
//
// Spec adds to the RowOps spec `static constexpr std::string_view RUNNING_WHERE`, the where-text of
// the running page. Stateless; runs on the executor passed in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/gfile/tables/row_clock.h"
#include "app/gfile/tables/row_ops.h"

namespace orvel_depot_lib::gfile {

// The status values of a task (the file status numbering).
inline constexpr std::uint8_t TASK_WAITING = 0;
inline constexpr std::uint8_t TASK_DONE = 1;
inline constexpr std::uint8_t TASK_UPLOADING = 3;
inline constexpr std::uint8_t TASK_DOWNLOADING = 4;
inline constexpr std::uint8_t TASK_FAILED = 8;

// "update T set status=?,mtime=?,err_msg=? where id=?" binding the status, now, the message ("" when
// none) and the id (null when absent). A task id that matches no row is a success.
Result<void> update_task_status(db::Executor& ex, std::string_view table, const std::optional<std::string>& id,
                                std::uint8_t status, std::optional<std::string_view> err_msg,
                                const RowClock& clock);

template <serial::RowType T, class Spec>
class TaskTable : protected RowOps<T, Spec> {
  using Ops = RowOps<T, Spec>;

 public:
  using Ops::delete_by_column;
  using Ops::insert;
  using Ops::insert_list;
  using Ops::select_by_id;
  using Ops::table_name;

  // The page of tasks in the running statuses, newest change first, paged by `tail`.
  static Result<PagedResult<T>> select_page_running(db::Executor& ex, const db::PageRequest& request,
                                                    const SqlTail& tail) {
    return Ops::select_page(ex, request, Spec::RUNNING_WHERE, {}, tail);
  }
  // The page of done tasks (status 1), newest change first, paged by `tail`.
  static Result<PagedResult<T>> select_page_finished(db::Executor& ex, const db::PageRequest& request,
                                                     const SqlTail& tail) {
    return Ops::select_page(ex, request, " where status in (1) order by mtime desc ", {}, tail);
  }
  // Gives the stored task with `task`'s id `status`, mtime = now and `err_msg` ("" when none); `task`
  // itself is not changed.
  static Result<void> update_status(db::Executor& ex, const T& task, std::uint8_t status,
                                    std::optional<std::string_view> err_msg = std::nullopt,
                                    const RowClock& clock = system_row_clock()) {
    return update_task_status(ex, Spec::NAME, task.id, status, err_msg, clock);
  }
};

}  // namespace orvel_depot_lib::gfile
