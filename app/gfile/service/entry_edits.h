// Edits of existing entries: rename, move and copy.
//
// Each edit runs in one catalog transaction, under the lock of the folder that receives the names
// (folder_lock.h), with its name-index changes made before the commit: it stands or falls whole, and
// no folder ever ends up with two entries of one name. Every written row gets mtime = now, so the
// next sync pass sends it.
//
//   rename: the entry keeps its folder; a name taken in that folder (any status, the entry itself
//           included) is refused with FileNameExists. Only name and mtime change.
//   move:   the destination must pass check_move_dest (the root "0" included); each entry gets pid,
//           a unique name and mtime; an entry already in the destination, and an id without a row,
//           is left alone.
//   copy:   the same check; each entry in status 1 gets a new row (new id, unique name, mtime = now,
//           src "") and a file its meta row (sharing object key and nonce); a folder is copied as its
//           row alone; an id without a row refuses the whole copy (FileNotExists).
//
// Errors: Db, FileNotExists, FileNameExists, FileCopyDestFileInvalid, InvalidParameter for a row
// without pid or name, the name index's errors. Blocking; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "app/catalog/context.h"
#include "app/error.h"

namespace orvel_depot_lib::gfile {

// Renames entry `file_id` within its folder; Db when it cannot be read, FileNotExists without a row.
Result<void> rename_entry(AppContext& ctx, std::string_view file_id, std::string_view name);

// Moves the entries into folder `to_file_id`; the number of entries moved.
Result<std::size_t> move_entries(AppContext& ctx, const std::vector<std::string>& file_ids,
                                 std::string_view to_file_id);

// Copies the entries into folder `to_file_id`; the ids of the copies.
Result<std::vector<std::string>> copy_entries(AppContext& ctx, const std::vector<std::string>& file_ids,
                                              std::string_view to_file_id);

}  // namespace orvel_depot_lib::gfile
