// The file_upload_task table: one FileUploadTask row per file the user asked to upload, its
// constructor and its statements. Not synchronised.
//
// Stateless; the statements run on the executor passed in and are as thread-safe as it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.h"
#include "app/gfile/tables/row_clock.h"
#include "app/gfile/tables/task_table.h"
#include "app/serial/catalog_rows.h"
#include "core/bytes.h"

namespace orvel_depot_lib::gfile {

using serial::FileUploadTask;

// A new waiting task: new ULID id, status 0, ctime = mtime = one clock reading, progress 0, err_msg "".
Result<FileUploadTask> new_file_upload_task(std::string file_id, Bytes dst_path, std::int64_t total,
                                            std::int64_t cipher_total, const RowClock& clock = system_row_clock());

struct FileUploadTaskSpec {
  static constexpr std::string_view NAME = "file_upload_task";
  static constexpr ByIdLimit BY_ID = ByIdLimit::None;
  static constexpr std::string_view RUNNING_WHERE = " where status in (0,3,8) order by mtime desc ";
};

class FileUploadTaskTable : public TaskTable<FileUploadTask, FileUploadTaskSpec> {
 public:
  // The waiting, uploading and failed tasks, newest change first, paged by `tail`.
  static Result<PagedResult<FileUploadTask>> select_page_uploading(db::Executor& ex, const db::PageRequest& request,
                                                                   const SqlTail& tail) {
    return select_page_running(ex, request, tail);
  }
  // The tasks still waiting or uploading, oldest first.
  static Result<std::vector<FileUploadTask>> select_unfinished(db::Executor& ex) {
    return select_rows<FileUploadTask>(ex, "select * from file_upload_task where status in (0,3) order by ctime asc");
  }
};

}  // namespace orvel_depot_lib::gfile
