/*
 * Builds file_meta rows in memory and finds or changes stored ones through the executor. A new row
 * is only returned, so storing it is a separate step. Each failure, of the clock or of a
 * statement, goes back to the caller as the error result.
 */
#include "app/gfile/tables/file_meta_table.h"

#include "app/gfile/tables/utf8_field.h"
#include "platform/db/value_text.h"

namespace orvel_depot_lib::gfile {

Result<FileMeta> new_file_meta(std::string file_id, std::string nonce, ByteView file_path, const RowClock& clock) {
  auto stamp = new_row_stamp(clock);
  if (!stamp) return stamp.error();
  FileMeta row;
  row.id = std::move(stamp->id);
  row.file_id = std::move(file_id);
  row.chunk_len = CHUNK_LEN;
  row.buffer_len = BUFFER_LEN;
  row.nonce = std::move(nonce);
  // Copies the path out of the borrowed view without checking its encoding; the check for UTF-8
  // comes when the two path accessors read it.
  row.file_path = Bytes(file_path.begin(), file_path.end());
  row.mtime = stamp->millis;
  row.src = "";
  return row;
}

std::string file_path_string(const FileMeta& row) { return utf8_field_or_empty(row.file_path); }

Result<std::string> try_file_path_string(const FileMeta& row) { return utf8_field(row.file_path, "file_path"); }

Result<std::optional<FileMeta>> FileMetaTable::select_by_file_id(db::Executor& ex, std::string_view file_id) {
  return select_optional<FileMeta>(ex, "select * from file_meta where file_id = ?", {db::DbValue(file_id)});
}

Result<void> FileMetaTable::update_nonce(db::Executor& ex, const FileMeta& row, std::string_view nonce,
                                         const RowClock& clock) {
  auto now = now_millis(clock);
  if (!now) return now.error();
  // A row without an id binds null, and in SQL "id = null" holds for no row, so nothing is
  // changed.
  auto changed =
      exec_rows(ex, {"update file_meta set nonce=?,mtime=? where id=?",
                     {db::redacted(db::DbValue(nonce)), db::DbValue(*now), row.id ? db::DbValue(*row.id) : db::DbValue{}}});
  if (!changed) return changed.error();
  return {};
}

}  // namespace orvel_depot_lib::gfile
