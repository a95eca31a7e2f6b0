#include "app/gfile/download/download_progress.h"

#include "app/gfile/tables/download_task_table.h"
#include "app/gfile/tables/row_clock.h"

namespace orvel_depot_lib::gfile {
namespace {

// The status the count gives the row; none when the count has passed the total (the row keeps its own).
std::optional<std::uint8_t> status_of(const DownloadProgress& p) {
  if (p.downloaded > 0 && p.downloaded < p.total) return TASK_DOWNLOADING;
  if (p.downloaded == p.total) return p.in_place ? TASK_DONE : TASK_DOWNLOADING;
  return std::nullopt;
}

Result<void> write_row(AppContext& ctx, DownloadProgress& p) {
  auto row = FileDownloadTaskTable::select_by_id(ctx.db, p.task_id);
  if (!row) return row.error();
  if (!*row) return AppError(AppErrorKind::DownloadTaskNotExistsError);
  FileDownloadTask task = std::move(**row);
  auto now = now_millis();
  if (now) task.mtime = *now;
  task.progress = p.downloaded;
  const auto status = status_of(p);
  if (status) task.status = *status;
  (void)FileDownloadTaskTable::update_by_column(ctx.db, task, "id");
  p.written_at = std::chrono::steady_clock::now();
  p.written_status = task.status;
  return {};
}

}  // namespace

Result<void> update_download_progress(AppContext& ctx, DownloadProgress& progress, std::uint64_t size) {
  progress.downloaded += size;
  if (progress.task_id == NO_TASK_ID) return {};
  const auto status = status_of(progress);
  const bool status_changed = status && status != progress.written_status;
  const bool due = !progress.written_at ||
                   std::chrono::steady_clock::now() - *progress.written_at >= PROGRESS_WRITE_INTERVAL;
  if (!status_changed && !due) return {};
  return write_row(ctx, progress);
}

Result<void> flush_download_progress(AppContext& ctx, DownloadProgress& progress) {
  if (progress.task_id == NO_TASK_ID) return {};
  return write_row(ctx, progress);
}

}  // namespace orvel_depot_lib::gfile
