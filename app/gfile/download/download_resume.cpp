#include "app/gfile/download/download_resume.h"

#include "app/gfile/download/download_worker.h"
#include "app/gfile/download/task_temporary.h"
#include "app/gfile/tables/download_task_table.h"
#include "platform/log/log.h"

namespace orvel_depot_lib::gfile {
namespace {

constexpr std::string_view TARGET = "orvel_depot_lib::gfile::download";

}  // namespace

Result<std::size_t> queue_unfinished_downloads(AppContext& ctx) {
  auto tasks = FileDownloadTaskTable::select_unfinished(ctx.db);
  if (!tasks) return tasks.error();
  // All leftovers go before the first task is queued, so no cleanup can meet a temporary this run writes.
  for (const FileDownloadTask& task : *tasks) {
    if (task.id) remove_task_temporary(ctx, *task.id);
  }
  std::size_t queued = 0;
  for (const FileDownloadTask& task : *tasks) {
    if (!task.id) continue;
    log::debug(TARGET, "queue unfinished download task {}", *task.id);
    send_download_task(ctx, *task.id);
    ++queued;
  }
  return queued;
}

}  // namespace orvel_depot_lib::gfile
