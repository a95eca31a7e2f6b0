// The catalog's file rows: FileInfo (table file_info, one file or folder) and FileMeta (table
// file_meta, how a file's contents were cut and enciphered). Field names are the column names, the
// value-map keys and the JSON keys; the declaration order is the order of all their forms.
//
// Plain values; the serialised forms come from the row engine (row_engine.h) and are safe from any
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/serial/row_engine.h"
#include "core/bytes.h"

namespace orvel_depot_lib::serial {

struct FileInfo : RowBase<FileInfo> {
  std::optional<std::string> id;        // ULID text; the root folder is "0"
  std::optional<std::string> pid;       // the parent folder's id
  std::optional<std::int16_t> file_type;  // 0 folder, 100.. image, 200.. video, 300.. audio, 400.. archive
  std::optional<std::int16_t> flags;    // bit 14 (16384): the contents are enciphered
  std::optional<std::int16_t> mode;
  std::optional<std::uint8_t> status;   // 0 Init, 1 Done, 2 Deleted, 3 Uploading, ... 8 Failed
  std::optional<std::uint64_t> atime;   // times: milliseconds since the Unix epoch
  std::optional<std::uint64_t> mtime;   // drives synchronisation
  std::optional<std::uint64_t> ctime;
  std::optional<std::int64_t> size;
  std::optional<std::string> store_id;
  std::optional<Bytes> name;            // UTF-8 bytes; enciphered by the column cipher
  std::optional<std::string> media_type;
  std::optional<std::uint64_t> oatime;  // the local file's times, or the creation time for a folder
  std::optional<std::uint64_t> omtime;
  std::optional<std::uint64_t> octime;
  std::optional<std::string> object_key;
  std::optional<std::string> src;       // "" for local rows, the sync marker for pulled ones
};

inline constexpr auto FILE_INFO_FIELDS = fields<FileInfo>(
    "FileInfo", field("id", &FileInfo::id), field("pid", &FileInfo::pid), field("file_type", &FileInfo::file_type),
    field("flags", &FileInfo::flags), field("mode", &FileInfo::mode), field("status", &FileInfo::status),
    field("atime", &FileInfo::atime), field("mtime", &FileInfo::mtime), field("ctime", &FileInfo::ctime),
    field("size", &FileInfo::size), field("store_id", &FileInfo::store_id), field("name", &FileInfo::name),
    field("media_type", &FileInfo::media_type), field("oatime", &FileInfo::oatime),
    field("omtime", &FileInfo::omtime), field("octime", &FileInfo::octime),
    field("object_key", &FileInfo::object_key), field("src", &FileInfo::src));
template <>
struct RowSchema<FileInfo> {
  static constexpr const auto& table = FILE_INFO_FIELDS;
};

struct FileMeta : RowBase<FileMeta> {
  std::optional<std::string> id;
  std::optional<std::string> file_id;     // the file_info row it describes
  std::optional<std::uint64_t> chunk_len;   // plaintext chunk length (4194304 for new uploads)
  std::optional<std::uint64_t> buffer_len;  // segment length of the chunk cipher (16384)
  std::optional<std::string> nonce;         // 19 random bytes as 38 lowercase hex characters; never logged
  std::optional<Bytes> file_path;         // the local path's bytes; enciphered by the column cipher
  std::optional<std::string> thumb_file_key;
  std::optional<std::uint64_t> mtime;
  std::optional<std::string> src;
};

inline constexpr auto FILE_META_FIELDS =
    fields<FileMeta>("FileMeta", field("id", &FileMeta::id), field("file_id", &FileMeta::file_id),
                     field("chunk_len", &FileMeta::chunk_len), field("buffer_len", &FileMeta::buffer_len),
                     redacted_field("nonce", &FileMeta::nonce), field("file_path", &FileMeta::file_path),
                     field("thumb_file_key", &FileMeta::thumb_file_key), field("mtime", &FileMeta::mtime),
                     field("src", &FileMeta::src));
template <>
struct RowSchema<FileMeta> {
  static constexpr const auto& table = FILE_META_FIELDS;
};

}  // namespace orvel_depot_lib::serial
