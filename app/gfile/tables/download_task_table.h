// The file_download_task table: one FileDownloadTask row per download of a catalog file into a local
// file, its constructor, its destination accessor and its statements. Not synchronised.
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

using serial::FileDownloadTask;

// A new waiting task: new ULID id, status 0, ctime = mtime = one clock reading, progress 0, err_msg "".
Result<FileDownloadTask> new_file_download_task(std::string file_id, Bytes dst_path, std::int64_t total,
                                                const RowClock& clock = system_row_clock());

// The destination path as text; ByteToStringError when it is absent or not valid UTF-8.
Result<std::string> dst_path_string(const FileDownloadTask& row);

struct FileDownloadTaskSpec {
  static constexpr std::string_view NAME = "file_download_task";
  static constexpr ByIdLimit BY_ID = ByIdLimit::None;
  static constexpr std::string_view RUNNING_WHERE = " where status in (0,4,8) order by mtime desc ";
};

class FileDownloadTaskTable : public TaskTable<FileDownloadTask, FileDownloadTaskSpec> {
 public:
  using RowOps<FileDownloadTask, FileDownloadTaskSpec>::update_by_column;

  // The waiting, downloading and failed tasks, newest change first, paged by `tail`.
  static Result<PagedResult<FileDownloadTask>> select_page_downloading(db::Executor& ex,
                                                                       const db::PageRequest& request,
                                                                       const SqlTail& tail) {
    return select_page_running(ex, request, tail);
  }
  // The tasks still waiting or downloading, oldest first.
  static Result<std::vector<FileDownloadTask>> select_unfinished(db::Executor& ex) {
    return select_rows<FileDownloadTask>(
        ex, "select * from file_download_task where status in (0,4) order by ctime asc");
  }
};

}  // namespace orvel_depot_lib::gfile
