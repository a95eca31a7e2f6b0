// Upload task creation: a local file chosen for upload becomes catalog rows, an upload task and a
// queued job for the upload workers.
//
// The file's rows (file_info under a unique name, file_meta) and its waiting task row are written in
// one transaction, so no file exists without its task or the other way round; the task id is queued
// only after the commit, so a worker that takes it at once finds the rows. The task's cipher_total is
// the size of every chunk file together: size + 16 × max(1, ⌈size / buffer_len⌉).
//
// Blocking; any number of calls may run at once.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "app/catalog/context.h"
#include "app/error.h"
#include "app/gfile/tables/file_info_table.h"
#include "app/gfile/tables/upload_task_table.h"
#include "app/gfile/upload/upload_queue.h"

namespace orvel_depot_lib::gfile {

// The sealed size of `size` plain bytes cut into segments of `buffer_len` (positive).
std::int64_t cipher_total_of(std::uint64_t size, std::uint64_t buffer_len);

// Creates the rows and the task of `file_path` in folder `parent_id` and queues the task on `queue`.
// IOError unless the path names a regular file that can be opened for reading, InvalidParameter for a
// folder id that is not an id, FileNotExists when it names no row, FileCopyDestFileInvalid when it
// names a file; then the errors of create_file_info (IOError, InvalidParameter, FileNotExists, StoreNotExistsError, Db,
// the name index's), or Db when the task row cannot be written; nothing is written then.
Result<std::pair<FileUploadTask, FileInfo>> create_upload_one_file_task(AppContext& ctx, UploadQueue& queue,
                                                                       std::string_view file_path,
                                                                       std::string_view parent_id);

// Queues every task still waiting or uploading (left so by an earlier run), oldest first; how many.
// Runs once the key is unlocked, before any new task can exist. Db when they cannot be read.
Result<std::size_t> queue_unfinished_uploads(AppContext& ctx, UploadQueue& queue);

}  // namespace orvel_depot_lib::gfile
