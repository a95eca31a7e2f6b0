/*
 * Makes tag rows from one clock reading; both byte columns are moved in just as given, so any
 * sealing has to happen elsewhere.
 */
#include "app/gfile/tables/file_tag_table.h"

namespace orvel_depot_lib::gfile {

Result<FileTag> new_file_tag(std::string file_id, Bytes tag_name, Bytes tag_display_value, const RowClock& clock) {
  auto stamp = new_row_stamp(clock);
  if (!stamp) return stamp.error();
  FileTag row;
  row.id = std::move(stamp->id);
  row.file_id = std::move(file_id);
  row.ctime = row.mtime = stamp->millis;
  row.tag_name = std::move(tag_name);
  row.tag_display_value = std::move(tag_display_value);
  row.src = "";
  return row;
}

}  // namespace orvel_depot_lib::gfile
