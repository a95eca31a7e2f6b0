// Folder listing and local copies: one page of a folder's live entries (status 1) in one of the six
// listing orders, each file marked with whether its local copy exists, and the paths where a catalog
// entry lives on the local disk.
//
// Orders: 0 name ascending, 1 name descending (opened names, byte order of the UTF-8 text, equal names
// in row order), 2 oldest first, 3 newest first, 4 smallest first, 5 largest first, any other type
// newest first. The page is ordered and cut in SQL;
// the total counts every live child. Page arithmetic saturates; a page size below 1 gives no records.
//
// The local copy of a file is the download root joined with its folder path: the names of its
// ancestor folders, top first, then its own, each mapped by local_path.h.
//
// Log events (target orvel_depot_lib::gfile::service): DEBUG "page_req ..." per listing; ERROR
// "check_local_file_exists error, maybe database error" when a folder path cannot be built.
// Blocking (catalog reads, file-system queries); thread-safe.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "app/catalog/context.h"
#include "app/error.h"
#include "app/gfile/records.h"
#include "app/response.h"
#include "core/model/payload.h"

namespace orvel_depot_lib::gfile {

// One page of folder param.pid's live entries; Db when a query fails. Page number 0 counts as 1.
// Runs in the INFO span "list_dir_by_pid". The payload is validated by the caller.
Result<PagedResult<FileItemResult>> list_dir_by_pid(AppContext& ctx, model::ListDirPayload param);

// The relative folder path of entry `id` (mapped components, top-level folder first); empty when the
// id has no row. Db or ByteToStringError as the ancestor walk reports them; InvalidParameter for a path
// longer than the system takes (get_local_path_names).
Result<std::filesystem::path> build_folder_path(AppContext& ctx, std::string_view id);

// Where the local copy of entry `id` lies: the download root joined with its folder path.
// InvalidParameter for an id without a row, or before the folders are set.
Result<std::filesystem::path> local_copy_path(AppContext& ctx, std::string_view id);

// Whether the local copy of entry `id` exists (a file or a folder). Never fails: every failure is false.
bool check_local_file_exists(AppContext& ctx, std::string_view id);

// `name` inside the download working folder ("download" in the cache folder), mapped as one
// component; IOError before the folders are set. Touches no disk.
Result<std::filesystem::path> get_download_path(const AppContext& ctx, std::string_view name);

}  // namespace orvel_depot_lib::gfile
