// Where the download pipeline keeps its files below the local data folder, and the id check that every
// id or key must pass before it becomes a path component.
//
// "download/<id or thumbnail key>/" holds the encrypted chunk files ("<id>_<i>.enc") and the stream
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

// "download/<name>" in the local data folder, after check_path_id(name).
Result<std::filesystem::path> get_download_path(const AppContext& ctx, std::string_view name);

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

namespace orvel_depot_lib::gfile {

// `base` joined with the file's folder path in the catalog (top folder first, then the file's own name),
// every name mapped to one path component; InvalidParameter when the result would not lie inside
// `base`, Db when a row cannot be read, ByteToStringError for a name that is not text.
Result<std::filesystem::path> catalog_path_below(AppContext& ctx, const std::filesystem::path& base,
                                                 std::string_view file_id);

// Whether the file's copy below the download root exists (any kind of entry); false when its path
// cannot be worked out ("check_local_file_exists error, maybe database error" logged).
bool check_local_file_exists(AppContext& ctx, std::string_view file_id);

}  // namespace orvel_depot_lib::gfile
