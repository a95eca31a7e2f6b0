// New entries of the folder tree: the store a new entry belongs to, the free name it takes in its
// folder, and the write of a new entry (a new folder, or a new file with its companions).
//
// Unique names: the first of N, N(1), N(2), ... (the suffix after the whole name, "photo.jpg(1)")
// that no row of the folder bears, of any type or status, compared byte for byte on the sealed name
// column. The search and the write that takes the name run under the folder's lock and inside one
// catalog transaction (write_new_entry), so concurrent calls never give one folder two equal names.
//
// Errors travel unchanged to the caller: Db for a failed statement, FileNotExists for a parent folder
// without a row, StoreNotExistsError when the root's store is asked for and no store exists, the name
// index's own errors.
//
// Blocking (catalog statements); call from a command's task. Any number of calls may run at once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "app/catalog/context.h"
#include "app/error.h"
#include "app/gfile/tables/file_info_table.h"
#include "core/model/payload.h"
#include "platform/db/executor.h"

namespace orvel_depot_lib::gfile {

// Gives `row` (pid and name set) the first free name of its folder, searching on `ex`. Callers that
// write the row afterwards hold the folder's lock (folder_lock.h) from the search to the commit.
// InvalidParameter for a row without pid or name; Db when a lookup fails.
Result<void> get_unique_name(db::Executor& ex, FileInfo& row);

// The store of an entry placed in folder `pid`: `store_id` when not empty (not looked up); for the root
// "0" the first store of the store list; else the parent row's store_id (FileNotExists without a row,
// InvalidParameter for a parent without a store id).
Result<std::string> get_current_store(AppContext& ctx, std::string_view pid, std::string_view store_id);

// More rows that must stand or fall with a new entry (a new file's meta and upload-task rows); run
// inside the entry's transaction after its row is inserted, with its final name.
using CompanionWrites = std::function<Result<void>(db::Executor& tx, const FileInfo& entry)>;

// Writes a new entry whose every field but the name is final: under its folder's lock and in one
// transaction, the unique-name search, the insert, `companions`, and the name-index entry (pid:name
// to id with `index_status`), then the commit. On any failure nothing of it stays in the catalog.
// On success `row` holds its final name.
Result<void> write_new_entry(AppContext& ctx, FileInfo& row, std::uint8_t index_status,
                             const CompanionWrites& companions = {});

// Makes a new folder (status 1, of the payload's store or the one its parent decides) under a unique
// name in folder pid; its id. The payload is validated by the caller. A pid is not checked to name a
// folder when the payload gives a store id. Runs in the INFO span "create_dir".
Result<std::string> create_dir(AppContext& ctx, model::CreateDirectoryPayload param);

}  // namespace orvel_depot_lib::gfile
