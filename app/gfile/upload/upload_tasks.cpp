#include "app/gfile/upload/upload_tasks.h"

#include "app/gfile/progress.h"
#include "app/gfile/service/permanent_delete.h"
#include "app/gfile/tables/file_info_table.h"
#include "app/gfile/upload/unrecorded_failures.h"
#include "platform/log/log.h"
#include "platform/log/span.h"

namespace orvel_depot_lib::gfile {
namespace {

constexpr std::string_view TARGET = "orvel_depot_lib::gfile::upload";

TaskProgressResult record_of(const FileUploadTask& task, const FileInfo& file) {
  TaskProgressResult r;
  r.id = task.id;
  r.file_id = task.file_id;
  r.name = name_string(file);
  r.mtime = task.mtime;
  r.ctime = task.ctime;
  r.size = task.total;
  r.progress = task.progress;
  if (task.cipher_total) r.cipher_size = static_cast<std::uint64_t>(std::max<std::int64_t>(0, *task.cipher_total));
  r.uploaded_bytes = 0;
  r.speed = 0;
  r.mime = file.media_type;
  r.file_type = file.file_type;
  r.err_msg = task.err_msg.value_or("");
  r.status = task.status;
  // A run that ended without being able to write its end into the row is shown as the failure it was.
  if (task.id && task.status != TASK_DONE && task.status != TASK_FAILED) {
    if (auto failed = unrecorded_upload_failures().find(*task.id)) {
      r.status = TASK_FAILED;
      r.err_msg = std::move(*failed);
    }
  }
  if (task.id) {
    if (auto entry = progress_get(*task.id)) {
      r.uploaded_bytes = entry->uploaded_bytes;
      r.speed = entry->speed;
    }
  }
  return r;
}

// The record of a task read with the page. A run can end between the page's read and the look-up of its
// progress: its row then holds the end and its entry is gone, so the row is read again and shows that end,
// rather than a running upload with nothing sent.
TaskProgressResult current_record_of(AppContext& ctx, const FileUploadTask& task, const FileInfo& file) {
  TaskProgressResult r = record_of(task, file);
  if (!task.id || task.status != TASK_UPLOADING || progress_get(*task.id)) return r;
  auto now = FileUploadTaskTable::select_by_id(ctx.db, *task.id);
  if (!now || !*now || (*now)->status == TASK_UPLOADING) return r;
  TaskProgressResult ended = record_of(**now, file);
  if (ended.status == TASK_DONE && ended.cipher_size) ended.uploaded_bytes = *ended.cipher_size;
  return ended;
}

}  // namespace

Result<PagedResult<TaskProgressResult>> handle_query_upload_task_result(AppContext& ctx,
                                                                        PagedResult<FileUploadTask> page,
                                                                        std::uint64_t page_no,
                                                                        std::uint64_t page_size) {
  const log::Span span(TARGET, "handle_query_upload_task_result", {{"page_no", page_no}, {"page_size", page_size}});
  PagedResult<TaskProgressResult> out;
  out.total = page.total;
  out.page_no = page_no == 0 ? 1 : page_no;
  out.page_size = page_size == 0 ? 10 : page_size;
  out.do_count = true;
  if (page.total == 0) {
    log::write(log::Level::Debug, TARGET, "Ok but empty");
    return out;
  }
  for (const FileUploadTask& task : page.records) {
    if (!task.file_id) continue;
    auto file = FileInfoTable::select_by_id(ctx.db, *task.file_id);
    if (!file) return AppError(AppErrorKind::Db);
    if (!*file) continue;
    out.records.push_back(current_record_of(ctx, task, **file));
  }
  log::write(log::Level::Debug, TARGET, "Ok");
  return out;
}

Result<void> delete_uploading_task(AppContext& ctx, std::string task_id) {
  const log::Span span(TARGET, "delete_uploading_task", {{"task_id", task_id}});
  auto task = FileUploadTaskTable::select_by_id(ctx.db, task_id);
  if (!task) return AppError(AppErrorKind::Db);
  if (!*task || !(*task)->file_id) return {};
  // The deletion stops the running upload first, so no chunk of it lands after the file's objects go.
  // One that fails keeps the task row: the task list is then the one view that still shows the file.
  if ((*task)->status != TASK_DONE) {
    if (auto deleted = delete_file_complete(ctx, *(*task)->file_id); !deleted) return deleted.error();
  }
  if (auto deleted = FileUploadTaskTable::delete_by_column(ctx.db, "id", db::DbValue(task_id)); !deleted) {
    const ErrorSource* cause = deleted.error().source();
    log::write(log::Level::Error, TARGET, "delete file upload task err " + (cause ? cause->text : std::string()));
  }
  return {};
}

}  // namespace orvel_depot_lib::gfile
