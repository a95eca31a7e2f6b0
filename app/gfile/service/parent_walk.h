// Ancestor walks over the folder tree and the destination check of a move or copy.
//
// An ancestor chain of entry X is X, its parent, that parent's parent, ... ending with the root "0"
// (which has no row) when every row on the way exists. A walk reads one row per level; it ends at
// the root, at an id without a row, at a row without a parent, or at an id it has already met (parent
// links that form a loop end there instead of running for ever). A failed read fails the walk (Db):
// a chain cut short by a read error could let a folder move below itself.
//
// Log events (DEBUG, target orvel_depot_lib::gfile::service): "dest_parent_ids_str " and
// "parent_ids_str " followed by a chain joined with "/".
//
// Stateless; runs its reads on the executor given and is as thread-safe as it.
#pragma once

#include <climits>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.h"
#include "platform/db/executor.h"

namespace orvel_depot_lib::gfile {

inline constexpr std::string_view ROOT_FOLDER_ID = "0";
inline constexpr std::string_view SERVICE_LOG_TARGET = "orvel_depot_lib::gfile::service";

// Appends the ancestors of `id` (not `id` itself), nearest first, ending with "0" when the root is
// reached. The caller puts the starting id into the list first. Db when a read fails.
Result<void> get_parent_ids(db::Executor& ex, std::string_view id, std::vector<std::string>& parent_ids);

// Appends the name of `id` and the names of its ancestor folders, nearest first, up to the folder
// directly below the root (the root adds nothing; an id without a row adds nothing). Db when a read
// fails, ByteToStringError for a name that is not UTF-8, at any level.
Result<void> get_parent_names(db::Executor& ex, std::string_view id, std::vector<std::string>& names);

// get_parent_names for a local path: InvalidParameter as soon as the names, each as one path component
// with its separator, pass `max_path_bytes` (PATH_MAX by default). No local copy can lie that deep, so
// the walk reads no further than a path the system could take.
Result<void> get_local_path_names(db::Executor& ex, std::string_view id, std::vector<std::string>& names,
                                  std::size_t max_path_bytes = PATH_MAX);

// Whether `file_ids` may be moved or copied into `to_file_id`: the destination must be the root "0" or
// an existing folder (FileNotExists for an id without a row, FileCopyDestFileInvalid for a file or a
// row without a type), and none of the entries may be the destination or one of its ancestors
// (FileCopyDestFileInvalid). The first refusal ends the check. Changes nothing.
Result<void> check_move_dest(db::Executor& ex, const std::vector<std::string>& file_ids, std::string_view to_file_id);

}  // namespace orvel_depot_lib::gfile
