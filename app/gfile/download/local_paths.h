// Where the download pipeline keeps its files, and the id check that every id or key must pass before
// it becomes a path component.
//
// The download working folder's "<id or thumbnail key>/" holds the encrypted chunk files ("<id>_<i>.enc") and the stream
// cache's decrypted chunks ("<id>_<i>.dat"); whole preloaded files and thumbnails lie directly in the
// local data folder. Reads set-once cells only; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/catalog/context.h"
#include "app/error.h"

namespace orvel_depot_lib::gfile {

// InvalidParameter unless `id` matches the id pattern and is neither "." nor "..".
Result<void> check_path_id(std::string_view id);

// The local data folder; IOError before the context initialisation has set it.
Result<std::filesystem::path> local_data_folder(const AppContext& ctx);

// The working folder of one file id or thumbnail key (the file service's download path), after
// check_path_id(name).
Result<std::filesystem::path> chunk_folder(const AppContext& ctx, std::string_view name);

// `base` joined with the file's folder path in the catalog (the file service's mapping); InvalidParameter
// when the result would not lie inside `base` or the id has no row, Db or ByteToStringError from the walk.
Result<std::filesystem::path> catalog_path_below(AppContext& ctx, const std::filesystem::path& base,
                                                 std::string_view file_id);

// "<name>_<index>.enc" and "<name>_<index>.dat".
std::string encrypted_chunk_name(std::string_view name, std::uint64_t index);
std::string decrypted_chunk_name(std::string_view name, std::uint64_t index);

// Milliseconds since the epoch of the file's last modification; none when it cannot be read or lies
// before the epoch.
std::optional<std::uint64_t> modified_millis(const std::filesystem::path& path);

// Whether the file at `path` was modified strictly after `mtime` (milliseconds); false when it cannot
// be told.
bool check_file_exists(const std::filesystem::path& path, std::uint64_t mtime);

}  // namespace orvel_depot_lib::gfile
