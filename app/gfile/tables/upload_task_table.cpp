/*
 * Builds the row of a new upload task in memory only; storing it is left to the caller. A failed
 * id or clock stamp is returned before any field is set.
 */
#include "app/gfile/tables/upload_task_table.h"

namespace orvel_depot_lib::gfile {

Result<FileUploadTask> new_file_upload_task(std::string file_id, Bytes dst_path, std::int64_t total,
                                            std::int64_t cipher_total, const RowClock& clock) {
  auto stamp = new_row_stamp(clock);
  if (!stamp) return stamp.error();
  FileUploadTask row;
  row.id = std::move(stamp->id);
  row.file_id = std::move(file_id);
  row.status = TASK_WAITING;
  row.ctime = row.mtime = stamp->millis;
  row.total = total;
  row.cipher_total = cipher_total;
  row.progress = 0;
  row.dst_path = std::move(dst_path);
  row.err_msg = "";
  return row;
}

}  // namespace orvel_depot_lib::gfile
