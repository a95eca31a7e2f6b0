// The file_meta table: one FileMeta row per stored file (how its contents are cut and enciphered, where
// the local source lay, its thumbnail key), its constructor, its path accessors and its statements.
//
// Stateless; the statements run on the executor passed in and are as thread-safe as it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/error.h"
#include "app/gfile/tables/row_clock.h"
#include "app/gfile/tables/row_ops.h"
#include "app/serial/file_rows.h"
#include "core/bytes.h"

namespace orvel_depot_lib::gfile {

using serial::FileMeta;

// Plain bytes per chunk and per cipher segment of every new file.
inline constexpr std::uint64_t CHUNK_LEN = 4'194'304;
inline constexpr std::uint64_t BUFFER_LEN = 16'384;

// A new meta row: new ULID id, mtime one clock reading, chunk_len 4194304, buffer_len 16384, no
// thumb_file_key, src "".
Result<FileMeta> new_file_meta(std::string file_id, std::string nonce, ByteView file_path,
                               const RowClock& clock = system_row_clock());

// The local path as text; "" when it is absent or not valid UTF-8.
std::string file_path_string(const FileMeta& row);
// The local path as text; ByteToStringError when it is absent or not valid UTF-8.
Result<std::string> try_file_path_string(const FileMeta& row);

struct FileMetaSpec {
  static constexpr std::string_view NAME = "file_meta";
  static constexpr ByIdLimit BY_ID = ByIdLimit::None;
};

class FileMetaTable : public SyncedTable<FileMeta, FileMetaSpec> {
 public:
  // The meta row of file `file_id`, or none; Db when the file has several.
  static Result<std::optional<FileMeta>> select_by_file_id(db::Executor& ex, std::string_view file_id);
  // Gives the stored row with `row`'s id the nonce `nonce` and mtime = now, in one statement (its log
  // shows the nonce by length only); an id that matches no row changes nothing and is a success. Db when
  // the statement fails.
  static Result<void> update_nonce(db::Executor& ex, const FileMeta& row, std::string_view nonce,
                                   const RowClock& clock = system_row_clock());
};

}  // namespace orvel_depot_lib::gfile
