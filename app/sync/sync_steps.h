// The per-table work of a sync pass: a table's step reads its marks (pull mark from_mtime, push mark
// to_mtime), asks the server for the rows changed after the pull mark (the five pulled tables; the
// sender applies the reply), then pushes one page of the rows changed after the push mark.
//
// A push sends the rows whose mtime is above the mark, oldest first, 50 a request plus every further
// row sharing the last row's mtime (so moving the mark there loses none of them), byte columns as
// stored (sealed). The mark moves to the last row's mtime only after the server took the rows: a failed
// request, or a reply whose code is "FAIL", keeps it, and the same rows go again next pass.
//
// Every failure is logged (target orvel_depot_lib::sync_service, the table's text followed by the
// error's debug form) and swallowed: a step always reports success, so one table's trouble never stops
// the next. Blocking; runs on the caller's thread, one request in flight at a time. Stateless.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/catalog/context.h"
#include "app/error.h"
#include "app/serial/sync_messages.h"
#include "app/sync/sync_sender.h"

namespace orvel_depot_lib::sync {

// Sends `request` for table `table` (its index in SYNC_TABLES) to the configured server and applies the
// reply's rows to that table; the reply's code.
Result<SyncOutcome> exchange_with_server(AppContext& ctx, std::size_t table, const serial::SyncRequest& request);

// One push of table `table` above push mark `mtime`. Fails (Db) only when the page cannot be read.
Result<void> push_changed_rows(AppContext& ctx, std::size_t table, std::uint64_t mtime);

// The step of table `table`: marks, pull (pulled tables), push. Always succeeds.
Result<void> sync_table_step(AppContext& ctx, std::size_t table);

}  // namespace orvel_depot_lib::sync
