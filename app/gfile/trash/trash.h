// The trash: moving catalog entries there, listing it and restoring from it.
//
// An entry is in the trash while its file_info row has status 2 and one file_to_delete row names it;
// the trash row's ctime starts the entry's 15 days there. Each call runs in one write transaction, so a
// crash or a failing statement leaves every entry of the call either fully moved (or restored) or
// untouched — never a row in status 2 without its trash row, or a trash row of a visible file.
//
// Deleting for good is not one transaction: it reaches the store, and each entry stands on its own.
//
// Errors: Db for a failed statement (the call's changes are then rolled back as a whole);
// InvalidParameter for an empty id list given to move_to_trash.
// Thread-safe: every call takes its own transaction; SQLite serialises the writers.
#pragma once

#include <string>
#include <vector>

#include "app/catalog/context.h"
#include "app/error.h"
#include "app/gfile/records.h"
#include "app/gfile/tables/row_clock.h"
#include "app/response.h"

namespace orvel_depot_lib::gfile {

// Marks each named entry Deleted (status 2, mtime now) and gives it its trash row. An entry already in
// the trash keeps its row and its first ctime; ids that name no row are logged and passed over. A
// folder is marked alone: the entries below it keep their status.
Result<void> move_to_trash(AppContext& ctx, const std::vector<std::string>& file_ids,
                           const RowClock& clock = system_row_clock());

// Every trash entry, newest first, with its file's name and type, as one page (page 1 of 100,000).
Result<PagedResult<FileToDeleteResult>> list_trash(AppContext& ctx);

// Takes the named trash entries out of the trash: every trash row of the entry's file goes and the file
// returns with mtime now, to status 1, or to 8 (a failed upload) while an upload task of it is not done. An entry whose folder no longer exists returns to the root under a
// name that is free there, and the name index follows it (an error of the index, which cannot then be
// written, restores nothing). Ids that name no trash row are passed over, and so is an entry whose
// deletion for good has begun (permanent_delete.h is_being_deleted): it keeps its trash row.
Result<void> restore_from_trash(AppContext& ctx, const std::vector<std::string>& trash_ids,
                                const RowClock& clock = system_row_clock());

// Deletes trash entries for good: the whole trash when `all`, else the entries named by trash id. Each
// entry's file goes for good (objects, local leftovers, rows) and then its trash row; an entry whose
// file has left the trash meanwhile only loses its trash row. A failing entry is logged and keeps its
// rows for a later attempt; the others are still handled, and the first failure is returned.
Result<void> delete_for_good(AppContext& ctx, const std::vector<std::string>& trash_ids, bool all);

}  // namespace orvel_depot_lib::gfile
