#include "app/gfile/upload/upload_task.h"

#include "app/catalog/key_custody.h"
#include "app/gfile/chunk_cipher.h"
#include "app/gfile/progress.h"
#include "app/gfile/tables/file_info_table.h"
#include "app/gfile/tables/file_meta_table.h"
#include "app/gfile/tables/row_ops.h"
#include "app/gfile/tables/upload_task_table.h"
#include "app/gfile/transfer/running_transfers.h"
#include "app/gfile/upload/chunked_upload.h"
#include "app/gfile/upload/unrecorded_failures.h"
#include "core/random.h"
#include "platform/log/log.h"

namespace orvel_depot_lib::gfile {
namespace {

constexpr std::string_view TARGET = "orvel_depot_lib::gfile::upload";
// The statuses a file has while its upload is its own: new (until its first upload ends) and failed
// (until a later run of the upload ends). Any other is the user's doing (a trash) and stays.
constexpr std::uint8_t FILE_NEW = 0;
constexpr std::uint8_t FILE_FAILED = TASK_FAILED;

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
// The file row moves on only while it is still the upload's (new, or failed by an earlier run): a file
// the user trashed meanwhile keeps its trash status, and one deleted for good has no row. Reading the
// status inside the write transaction leaves no gap in which a trash could land unseen.
Result<void> record_outcome(AppContext& ctx, const FileUploadTask& task, const FileInfo& file, std::uint8_t status,
                            std::string_view err_msg) {
  auto tx = ctx.db.begin();
  if (!tx) return db_error(tx.error());
  if (auto updated = FileUploadTaskTable::update_status(*tx, task, status, err_msg); !updated) {
    return updated.error();
  }
  auto current = FileInfoTable::select_by_id(*tx, *file.id);
  if (!current) return current.error();
  if (*current && ((*current)->status == FILE_NEW || (*current)->status == FILE_FAILED)) {
    if (auto updated = FileInfoTable::update_status(*tx, file, status); !updated) return updated.error();
  }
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

// The handling of a task, from reading its rows to recording its end.
Result<void> carry_out(AppContext& ctx, const std::string& task_id, const ProgressSink& progress,
                       const runtime::StopSignal& stop) {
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
  // Entered before the file row is read, so a deletion of the file either waits for this run, or has
  // begun before and this run does not start, or has ended and the row is gone. A task queued twice (by
  // its creation and by the unlock's requeue at once) runs once: the run already going records it.
  const Transfer transfer = running_transfers().enter(*(*task)->file_id, task_id);
  switch (transfer.entry()) {
    case TransferEntry::Stopped: return AppError(AppErrorKind::FileNotExists);
    case TransferEntry::AlreadyRunning:
      log::write(log::Level::Debug, TARGET, "handle_upload_file_task already running " + task_id);
      return {};
    case TransferEntry::Entered: break;
  }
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
                                    return !stop.stop_requested() && !transfer.stop_requested();
                                  }};
      uploaded = upload_file(ctx, *param, control);
    }
  }

  Result<void> recorded;
  if (!uploaded) {
    recorded = record_outcome(ctx, **task, **file, TASK_FAILED, uploaded.error().key());
    // The task list shows the upload's own error, not the one that kept it from the row.
    if (!recorded) unrecorded_upload_failures().note(task_id, std::string(uploaded.error().key()));
  } else if (*uploaded == UploadEnd::Done) {
    recorded = record_outcome(ctx, **task, **file, TASK_DONE, "");
  }
  if (!recorded) return recorded.error();
  progress_remove(task_id);
  return {};
}

}  // namespace

Result<void> handle_upload_file_task(AppContext& ctx, const std::string& task_id, const ProgressSink& progress,
                                     const runtime::StopSignal& stop) {
  log::write(log::Level::Debug, TARGET, "handle_upload_file_task begin " + task_id);
  log::write(log::Level::Debug, TARGET,
             std::string("handle_upload_file_task need_password ") +
                 (is_main_secret_key_missing(ctx) ? "true" : "false"));
  unrecorded_upload_failures().forget(task_id);
  Result<void> handled = carry_out(ctx, task_id, progress, stop);
  if (!handled) {
    // The row does not say how this run ended (or says it is uploading): the task list shows the
    // failure from memory, and no progress entry pretends the upload still moves.
    if (!unrecorded_upload_failures().find(task_id)) {
      unrecorded_upload_failures().note(task_id, std::string(handled.error().key()));
    }
    progress_remove(task_id);
  }
  return handled;
}

}  // namespace orvel_depot_lib::gfile
