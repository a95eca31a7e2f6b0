// The file_tag table: picture tags (an EXIF tag name and its display text, both sealed byte columns)
// of uploaded pictures, their constructor and their statements. Synchronised: pushed by mtime with the
// byte columns as stored, and applied from the sync server with them stored as received. Rows are
// never deleted.
//
// Stateless; the statements run on the executor passed in and are as thread-safe as it.
#pragma once

#include <string>
#include <string_view>

#include "app/error.h"
#include "app/gfile/tables/row_clock.h"
#include "app/gfile/tables/row_ops.h"
#include "app/serial/catalog_rows.h"
#include "core/bytes.h"

namespace orvel_depot_lib::gfile {

using serial::FileTag;

// A new tag of file `file_id`: new ULID id, ctime = mtime = one clock reading, src "".
Result<FileTag> new_file_tag(std::string file_id, Bytes tag_name, Bytes tag_display_value,
                             const RowClock& clock = system_row_clock());

struct FileTagSpec {
  static constexpr std::string_view NAME = "file_tag";
  static constexpr ByIdLimit BY_ID = ByIdLimit::One;
};

class FileTagTable : private RowOps<FileTag, FileTagSpec> {
 public:
  using RowOps::insert;
  using RowOps::insert_list;
  using RowOps::insert_or_update_without_sync;
  using RowOps::select_by_id;
  using RowOps::select_by_mtime;
  using RowOps::table_name;
  using RowOps::update_by_column;
};

}  // namespace orvel_depot_lib::gfile
