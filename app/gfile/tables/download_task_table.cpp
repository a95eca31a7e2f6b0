/*
 * Builds the row of a download that has not started, and reads a row's destination back as text.
 */
#include "app/gfile/tables/download_task_table.h"

#include "app/gfile/tables/utf8_field.h"

namespace orvel_depot_lib::gfile {

Result<FileDownloadTask> new_file_download_task(std::string file_id, Bytes dst_path, std::int64_t total,
                                                const RowClock& clock) {
  // Id and times come from this one stamp, so a failed stamp returns before there is a row.
  auto stamp = new_row_stamp(clock);
  if (!stamp) return stamp.error();
  FileDownloadTask row;
  row.id = std::move(stamp->id);
  row.file_id = std::move(file_id);
  row.status = TASK_WAITING;
  row.ctime = row.mtime = stamp->millis;
  row.total = total;
  row.progress = 0;
  row.dst_path = std::move(dst_path);
  row.err_msg = "";
  return row;
}

Result<std::string> dst_path_string(const FileDownloadTask& row) { return utf8_field(row.dst_path, "dst_path"); }

}  // namespace orvel_depot_lib::gfile
