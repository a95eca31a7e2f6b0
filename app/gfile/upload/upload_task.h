// Upload task handling: carries out one queued upload task — marks it uploading, registers its
// progress entry, uploads the file's chunks and records the outcome in the task and file rows.
//
// Each handling is one attempt of the upload: before its first chunk is sealed it draws a fresh nonce
// and stores it in the file's meta row (with a new mtime), so no two attempts seal under one prefix.
// Statuses written: task 3 at the start; task and file 1 when every chunk is stored, or 8 with the
// error's message key in the task's err_msg when the upload failed (its chunk files are removed before,
// chunked_upload.h). The file row moves on only while it is still the upload's (0, or 8 from an earlier
// run): a file the user trashed during its upload stays in the trash. A failed upload is recorded, not
// returned: the result is an error only when the rows could not be read or a status not written, and
// then the run's end is kept in memory instead (unrecorded_failures.h, the upload's own error when that
// failed), so the task list shows it failed. An upload that stops before a chunk (the process shuts
// down, or the file is being deleted for good) records nothing: a task left at status 3 is queued again
// after the next unlock, and a deleted file's rows are going anyway. The run is registered with
// running_transfers() under its file and its task.
//
// Two workers may run it at once for different tasks; blocking.
#pragma once

#include <string>

#include "app/catalog/context.h"
#include "app/error.h"
#include "app/gfile/object_storage/object_operations.h"
#include "platform/runtime/stop_signal.h"

namespace orvel_depot_lib::gfile {

// Handles task `task_id` on `ctx`'s catalog: UploadTaskNotExistsError for no task row, FileNotExists
// for no file row (or a file being deleted for good), FileMetaNotExists for no meta row (the task stays
// at 3), Db for a failed read, a status update's error. The chunk bodies' pieces go to `progress`; `stop`
// stops the upload before its next chunk, and so does a deletion of the file.
Result<void> handle_upload_file_task(AppContext& ctx, const std::string& task_id, const ProgressSink& progress,
                                     const runtime::StopSignal& stop);

}  // namespace orvel_depot_lib::gfile
