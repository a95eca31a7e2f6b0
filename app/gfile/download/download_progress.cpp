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

// Whether the count would give the row another status than the one it was last written with.
bool status_changes(const DownloadProgress& p) {
  const auto status = status_of(p);
  return status && status != p.written_status;
}

// Whether the row is to be written now: on a change of its status, or once the interval is over.
bool row_due(const DownloadProgress& p) {
  return status_changes(p) || !p.written_at ||
         std::chrono::steady_clock::now() - *p.written_at >= PROGRESS_WRITE_INTERVAL;
}

}  // namespace

Result<void> update_download_progress(AppContext& ctx, DownloadProgress& progress, std::uint64_t size) {
  progress.downloaded += size;
  if (progress.task_id == NO_TASK_ID || !row_due(progress)) return {};
  return write_row(ctx, progress);
}


TaskProgressWriter::TaskProgressWriter(AppContext& ctx, std::string task_id, std::uint64_t total)
    : ctx_(ctx), row_{.task_id = std::move(task_id), .total = total, .in_place = false} {
  if (row_.task_id != NO_TASK_ID) thread_ = std::thread([this] { run(); });
}

TaskProgressWriter::~TaskProgressWriter() { finish(false); }

void TaskProgressWriter::counted(std::uint64_t downloaded) {
  {
    std::lock_guard lock(mutex_);
    latest_ = downloaded;
  }
  changed_.notify_one();
}

void TaskProgressWriter::finish(bool in_place) {
  {
    std::lock_guard lock(mutex_);
    if (finishing_) return;
    finishing_ = true;
    in_place_ = in_place;
  }
  changed_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void TaskProgressWriter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return finishing_ || latest_ != written_; });
    if (finishing_) break;
    row_.downloaded = latest_;
    if (!row_due(row_)) {
      // Not yet due: the latest count goes out once the interval is over, or sooner with a change of
      // status or the end.
      changed_.wait_until(lock, *row_.written_at + PROGRESS_WRITE_INTERVAL, [&] {
        DownloadProgress next = row_;
        next.downloaded = latest_;
        return finishing_ || status_changes(next);
      });
      continue;
    }
    lock.unlock();
    (void)write_row(ctx_, row_);
    lock.lock();
    written_ = row_.downloaded;
  }
  row_.downloaded = latest_;
  row_.in_place = in_place_;
  lock.unlock();
  // A download that ends with its bytes in place always shows it; one that failed keeps the row as it
  // was but for a count that moved since.
  if (row_.in_place || row_.downloaded != written_) (void)write_row(ctx_, row_);
}

}  // namespace orvel_depot_lib::gfile
