// Applying a sync reply: the rows a sync server sends back are stored in the catalog one by one, each by
// the table's row apply rule (src becomes the sync marker, byte values stored as received, a local row
// only overwritten by a strictly newer one), each success moving the table's pull mark to the row's
// mtime. The first failing row is logged and ends the work on the reply; rows before it stay.
//
// Everything a server sends is outside input, so before a row is stored:
//   - only rows of the table the request named are taken, and never rows of the push-only tables
//     settings and store_info; rows of any other table are logged and ignored;
//   - a row whose id, or whose file, folder, store or object reference, is not a valid id (the id
//     pattern; so never "", "." or "..") is logged and skipped, and the rest of the reply applies;
//   - a row without mtime is applied as mtime 0 and moves no mark.
// Log texts (target orvel_depot_lib::sync_service): the table's "... insert or update without sync
// error " or "update sync status for ... error " followed by the error's debug form, at error level.
//
// Blocking; one statement at a time on the given executor, no transaction across rows. Stateless.
#pragma once

#include <cstddef>

#include "app/error.h"
#include "app/serial/sync_messages.h"
#include "platform/db/executor.h"

namespace orvel_depot_lib::sync {

// Stores the rows of `sync_result`, the reply to a request for table `asked` (its index in
// SYNC_TABLES). Always succeeds: failures are logged.
Result<void> handle_sync_result(db::Executor& db, std::size_t asked, const serial::SyncResultData& sync_result);

}  // namespace orvel_depot_lib::sync
