// The file_to_delete table, the trash: one FileToDelete row per trashed file (whose file_info row stays,
// in status 2), its constructor, its statements and the trash listing joined with the files' names
// and types. Not synchronised.
//
// Stateless; the statements run on the executor passed in and are as thread-safe as it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.h"
#include "app/gfile/tables/row_clock.h"
#include "app/gfile/tables/row_ops.h"
#include "app/serial/catalog_rows.h"

namespace orvel_depot_lib::gfile {

using serial::FileToDelete;

// A new trash entry for file `file_id`: its own new ULID id, ctime one clock reading.
Result<FileToDelete> new_file_to_delete(std::string file_id, const RowClock& clock = system_row_clock());

// A trash entry past its age and the status of its file: none when the file row is gone.
struct ExpiredEntry {
  FileToDelete entry;
  bool file_exists = false;
  std::optional<std::uint8_t> file_status;
};

struct FileToDeleteSpec {
  static constexpr std::string_view NAME = "file_to_delete";
  static constexpr ByIdLimit BY_ID = ByIdLimit::One;
};

class FileToDeleteTable : private RowOps<FileToDelete, FileToDeleteSpec> {
 public:
  using RowOps::delete_by_column;
  using RowOps::insert;
  using RowOps::insert_list;
  using RowOps::select_by_id;
  using RowOps::table_name;

  // Every trash entry, newest first, with its file's opened name and type (absent when the file row
  // is gone); the record's id is the trash entry's own. The request decides only the count and what
  // the page reports: every entry comes back. `flags` may keep only some fields of each record
  // (StatementFlags::only_columns, by their column names): the others stay absent.
  static Result<PagedResult<serial::FileToDeleteResult>> select_page_with_file(db::Executor& ex,
                                                                       const db::PageRequest& request,
                                                                       db::StatementFlags flags = {});

  // Up to `limit` trash entries with ctime below `cutoff`, oldest first (ties by id), each with what
  // is left of its file, starting after the entry `after` when given: keyset pages, so entries removed
  // between pages shift nothing.
  static Result<std::vector<ExpiredEntry>> select_expired(db::Executor& ex, std::uint64_t cutoff,
                                                          const std::optional<FileToDelete>& after,
                                                          std::uint32_t limit);
  // Deletes the entries with these ids, in one statement; entries removed.
  static Result<std::uint64_t> delete_by_ids(db::Executor& ex, const std::vector<std::string>& ids);
};

}  // namespace orvel_depot_lib::gfile
