#include "app/gfile/upload/upload_task.h"

#include "app/catalog/key_custody.h"
#include "app/gfile/chunk_cipher.h"
#include "app/gfile/progress.h"
#include "app/gfile/tables/file_info_table.h"
#include "app/gfile/tables/file_meta_table.h"
#include "app/gfile/tables/row_ops.h"
#include "app/gfile/tables/upload_task_table.h"
#include "app/gfile/upload/chunked_upload.h"
#include "app/gfile/upload/running_uploads.h"
#include "core/random.h"
#include "platform/log/log.h"

namespace orvel_depot_lib::gfile {
namespace {

constexpr std::string_view TARGET = "orvel_depot_lib::gfile::upload";

// The upload's record from the three rows; none when a column it needs is missing (rows this program
// writes always have them, rows from elsewhere may not).
std::optional<FileUploadParameter> parameter_of(const std::string& task_id, const FileInfo& file,
                                                const FileMeta& meta) {
  if (!file.id || !file.store_id || !file.size || *file.size < 0 || !file.object_key || !meta.chunk_len ||
      !meta.buffer_len || !meta.nonce || !meta.file_path) {
    return std::nullopt;
  }
  return FileUploadParameter{.file_id = *file.id,
                             .upload_task_id = task_id,
                             .store_id = *file.store_id,
                             .chunk_len = *meta.chunk_len,
                             .buffer_len = *meta.buffer_len,
                             .size = static_cast<std::uint64_t>(*file.size),
                             .nonce = *meta.nonce,
                             .file_path = file_path_string(meta),
                             .object_key = *file.object_key};
}

// Writes the end of an upload into the task row and the file row in one transaction, so that no reader
// ever sees a finished task beside a file that is not finished. If either update fails, neither lands:
// the task stays as it was and runs again later, rather than reporting a file done that never became so.
Result<void> record_outcome(AppContext& ctx, const FileUploadTask& task, const FileInfo& file, std::uint8_t status,
                            std::string_view err_msg) {
  auto tx = ctx.db.begin();
  if (!tx) return db_error(tx.error());
  if (auto updated = FileUploadTaskTable::update_status(*tx, task, status, err_msg); !updated) {
    return updated.error();
  }
  if (auto updated = FileInfoTable::update_status(*tx, file, status); !updated) return updated.error();
  if (auto committed = tx->commit(); !committed) return db_error(committed.error());
  return {};
}

// Every attempt seals under a nonce of its own, stored (with a new mtime, so that sync sends it along)
// before its first chunk is sealed: an attempt taken up again after a kill, a failure or a restart may
// read other bytes than the one before, and two plaintexts under one key and prefix would share their
// keystream and one-time authentication keys. Chunks an earlier attempt left are overwritten by this one.
Result<void> renew_nonce(AppContext& ctx, const FileMeta& meta, FileUploadParameter& param) {
  auto nonce = random_hex(NONCE_PREFIX_LEN);
  if (!nonce) return AppError::io("the system random generator cannot be used");
  if (auto stored = FileMetaTable::update_nonce(ctx.db, meta, *nonce); !stored) return stored.error();
  param.nonce = std::move(*nonce);
  return {};
}

// Ends the task's run in the registry however the handling ends.
struct RunGuard {
  const std::string& task_id;
  ~RunGuard() { running_uploads().end(task_id); }
};

}  // namespace

Result<void> handle_upload_file_task(AppContext& ctx, const std::string& task_id, const ProgressSink& progress,
                                     const runtime::StopSignal& stop) {
  log::write(log::Level::Debug, TARGET, "handle_upload_file_task begin " + task_id);
  log::write(log::Level::Debug, TARGET,
             std::string("handle_upload_file_task need_password ") +
                 (is_main_secret_key_missing(ctx) ? "true" : "false"));
  // Registered before the task row is read, so a removal that starts now either sees this run and
  // waits for it, or has withdrawn the task before and this run does not start. A task queued twice
  // (by its creation and by the unlock's requeue at once) runs once: the run already going records it.
  switch (running_uploads().begin(task_id)) {
    case RunStart::Withdrawn: return AppError(AppErrorKind::UploadTaskNotExistsError);
    case RunStart::AlreadyRunning:
      log::write(log::Level::Debug, TARGET, "handle_upload_file_task already running " + task_id);
      return {};
    case RunStart::Started: break;
  }
  const RunGuard guard{task_id};

  auto task = FileUploadTaskTable::select_by_id(ctx.db, task_id);
  if (!task) return task.error();
  if (!*task) return AppError(AppErrorKind::UploadTaskNotExistsError);
  // A finished upload taken up again would seal its file anew under a fresh nonce, away from the nonce
  // its thumbnail was derived from; the file is already whole.
  if ((*task)->status == TASK_DONE) {
    log::write(log::Level::Debug, TARGET, "handle_upload_file_task already done " + task_id);
    return {};
  }
  if (!(*task)->file_id) return AppError(AppErrorKind::FileNotExists);
  auto file = FileInfoTable::select_by_id(ctx.db, *(*task)->file_id);
  if (!file) return file.error();
  if (!*file) return AppError(AppErrorKind::FileNotExists);

  if (auto started = FileUploadTaskTable::update_status(ctx.db, **task, TASK_UPLOADING, ""); !started) {
    return started.error();
  }
  auto meta = FileMetaTable::select_by_file_id(ctx.db, *(*file)->id);
  if (!meta) return meta.error();
  if (!*meta) return AppError(AppErrorKind::FileMetaNotExists);

  auto param = parameter_of(task_id, **file, **meta);
  progress_start(task_id, static_cast<std::uint64_t>(std::max<std::int64_t>(0, (*task)->cipher_total.value_or(0))));
  // While the key is locked even the source path (a sealed column) cannot be read: the key's error
  // says what is wrong, not the unreadable path.
  Result<UploadEnd> uploaded = AppError(AppErrorKind::InvalidParameter);
  if (is_main_secret_key_missing(ctx)) {
    uploaded = AppError(AppErrorKind::KeyDecryptError);
  } else if (param) {
    if (auto renewed = renew_nonce(ctx, **meta, *param); !renewed) {
      uploaded = renewed.error();
    } else {
      const UploadControl control{.progress = progress, .keep_going = [&] {
                                    return !stop.stop_requested() && !running_uploads().withdrawn(task_id);
                                  }};
      uploaded = upload_file(ctx, *param, control);
    }
  }

  Result<void> recorded;
  if (!uploaded) {
    recorded = record_outcome(ctx, **task, **file, TASK_FAILED, uploaded.error().key());
  } else if (*uploaded == UploadEnd::Done) {
    recorded = record_outcome(ctx, **task, **file, TASK_DONE, "");
  }
  if (!recorded) return recorded.error();
  progress_remove(task_id);
  return {};
}

}  // namespace orvel_depot_lib::gfile
