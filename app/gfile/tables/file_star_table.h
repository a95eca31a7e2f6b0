// The file_star table: one FileStar row per starred catalog entry, its constructor and its statements.
// Synchronised: pushed by mtime and applied from the sync server.
//
// Stateless; the statements run on the executor passed in and are as thread-safe as it.
#pragma once

#include <string>
#include <string_view>

#include "app/error.h"
#include "app/gfile/tables/row_clock.h"
#include "app/gfile/tables/row_ops.h"
#include "app/serial/catalog_rows.h"

namespace orvel_depot_lib::gfile {

using serial::FileStar;

// A new row of the favourites' shape (FileStar, Playlist): new ULID id, the file id, ctime = mtime = one
// clock reading, src "".
template <class T>
Result<T> new_file_ref_row(std::string file_id, const RowClock& clock = system_row_clock()) {
  auto stamp = new_row_stamp(clock);
  if (!stamp) return stamp.error();
  T row;
  row.id = std::move(stamp->id);
  row.file_id = std::move(file_id);
  row.ctime = row.mtime = stamp->millis;
  row.src = "";
  return row;
}

// A new favourite of file `file_id`.
inline Result<FileStar> new_file_star(std::string file_id, const RowClock& clock = system_row_clock()) {
  return new_file_ref_row<FileStar>(std::move(file_id), clock);
}

struct FileStarSpec {
  static constexpr std::string_view NAME = "file_star";
  static constexpr ByIdLimit BY_ID = ByIdLimit::One;
};

class FileStarTable : public SyncedTable<FileStar, FileStarSpec> {};

}  // namespace orvel_depot_lib::gfile
