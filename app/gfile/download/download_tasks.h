// Download tasks: making them for files and whole folders, turning pages of them into the records of
// the task lists, and removing one.
//
// A file gets no task when its copy below the destination already exists, nor while a task of it is
// still waiting or downloading. A folder is walked depth first, only through entries in status 1: its
// files page by page (100 a page, as many pages as it takes), then each of its subfolders with all below
// it. The folders come from one statement whatever the depth, and a loop of parent links ends the walk.
// Removing a task removes only its row and stops its running download (which then removes its partial
// output); the file, its objects and its other rows stay.
//
// Log target orvel_depot_lib::gfile::download. Blocking (catalog statements); safe from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "app/catalog/context.h"
#include "app/error.h"
#include "app/gfile/records.h"
#include "app/gfile/tables/download_task_table.h"
#include "app/response.h"

namespace orvel_depot_lib::gfile {

inline constexpr std::int64_t FOLDER_PAGE_ROWS = 100;

// Makes and queues the task of one file of `size` bytes. Failures go to standard error; nothing returns.
void create_file_download_task(AppContext& ctx, const std::string& dst_path, const std::string& file_id,
                               std::int64_t size);

// Makes the tasks of every file below folder `folder_id`.
void create_download_task_for_one_dir(AppContext& ctx, const std::string& folder_id, const std::string& dst_path);

// The task-list records of a page of task rows; ByteToStringError for a file name that is not text.
// Tasks whose file row is gone are left out; Db when a file row cannot be read.
Result<PagedResult<TaskProgressResult>> handle_query_download_task_result(AppContext& ctx, std::uint64_t page_no,
                                                                          std::uint64_t page_size,
                                                                          const PagedResult<FileDownloadTask>& page);

// Removes the task `task_id` (success when there is none); Db when it cannot be read.
Result<void> delete_downloading_task(AppContext& ctx, const std::string& task_id);

}  // namespace orvel_depot_lib::gfile
