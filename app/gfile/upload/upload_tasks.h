// The upload task list and the removal of an upload task.
//
// The list turns a page of task rows into the records the interface shows: each task with its file's
// name, type and media type and, while it is being sent, the bytes sent and the speed from the progress
// map. A task whose file row is gone is left out (the total still counts it). A task whose last run
// ended without being able to write that end into its row is shown failed (8) with the run's error
// (unrecorded_failures.h).
//
// Removing a task that has finished (status 1) removes only the task. Removing an unfinished one deletes
// its file for good (permanent_delete.h: the upload stops before its next chunk and no chunk of it is in
// flight before anything goes; then objects, local leftovers, every row of the file), and the task row
// last; a deletion that fails leaves the task row with the file.
//
// Blocking; safe from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "app/catalog/context.h"
#include "app/error.h"
#include "app/gfile/records.h"
#include "app/gfile/tables/upload_task_table.h"
#include "app/response.h"

namespace orvel_depot_lib::gfile {

// The records of `page` (its total; page_no 0 as 1, page_size 0 as 10; do_count true). Db when a file
// row cannot be read.
Result<PagedResult<TaskProgressResult>> handle_query_upload_task_result(AppContext& ctx,
                                                                        PagedResult<FileUploadTask> page,
                                                                        std::uint64_t page_no,
                                                                        std::uint64_t page_size);

// Removes task `task_id` as said above: success also when there is no such task; Db when the task
// cannot be read; the deletion's error when the file could not be deleted (the task row then stays).
Result<void> delete_uploading_task(AppContext& ctx, std::string task_id);

}  // namespace orvel_depot_lib::gfile
