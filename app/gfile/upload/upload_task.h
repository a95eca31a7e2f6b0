// Upload task handling: carries out one queued upload task — marks it uploading, registers its
// progress entry, uploads the file's chunks and records the outcome in the task and file rows.
//
// Each handling is one attempt of the upload: before its first chunk is sealed it draws a fresh nonce
// and stores it in the file's meta row (with a new mtime), so no two attempts seal under one prefix.
// Statuses written: task 3 at the start; task and file 1 when every chunk is stored, or 8 with the
// error's message key in the task's err_msg when the upload failed. A failed upload is recorded, not
// returned: the result is an error only when the rows could not be read or a status not written.
// An upload that stops before a chunk (the process shuts down, or the task was withdrawn because it is
// being removed) records nothing: a task left at status 3 is queued again after the next unlock, and a
// withdrawn task's rows are being deleted anyway.
//
// Two workers may run it at once for different tasks; blocking.
#pragma once

#include <string>

#include "app/catalog/context.h"
#include "app/error.h"
#include "app/gfile/object_storage/object_operations.h"
#include "platform/runtime/stop_signal.h"

namespace orvel_depot_lib::gfile {

// Handles task `task_id` on `ctx`'s catalog: UploadTaskNotExistsError for no task row (or a withdrawn
// task), FileNotExists for no file row, FileMetaNotExists for no meta row (the task stays at 3), Db
// for a failed read, a status update's error. The chunk bodies' pieces go to `progress`; `stop`
// stops the upload before its next chunk.
Result<void> handle_upload_file_task(AppContext& ctx, const std::string& task_id, const ProgressSink& progress,
                                     const runtime::StopSignal& stop);

}  // namespace orvel_depot_lib::gfile
