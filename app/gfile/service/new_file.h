// The catalog rows of a new file chosen for upload: its file_info row (status 0, under a unique name
// in the destination folder), its file_meta row (a fresh 19-byte nonce as 38 lower-case hex digits,
// chunk_len 4,194,304, buffer_len 16,384, the local path as given) and its name-index entry.
//
// Everything is written at once or not at all: the caller's companion rows (the upload task row) are
// written in the same transaction, under the folder's lock (folder_entries.h). The file itself is only
// looked at (size and times, links followed); nothing is read from it or sent anywhere.
//
// Errors: IOError when the file's metadata cannot be read; InvalidParameter for a path without a final
// name; the errors of get_current_store (FileNotExists for a destination without a row,
// StoreNotExistsError at the root without a store); Db when a row cannot be written; the name index's
// errors; and whatever `companions` returns.
//
// Blocking (a file-system query, catalog statements); call from a command's task. Thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "app/catalog/context.h"
#include "app/error.h"
#include "app/gfile/service/folder_entries.h"
#include "app/gfile/tables/file_info_table.h"
#include "app/gfile/tables/file_meta_table.h"

namespace orvel_depot_lib::gfile {

struct NewFileRows {
  FileInfo info;  // as inserted, with its final name (in the clear)
  FileMeta meta;  // as inserted
};

// Companion writes of a new file: get the new file_info row (final name) and its meta row.
using NewFileCompanions = std::function<Result<void>(db::Executor& tx, const FileInfo& info, const FileMeta& meta)>;

// Creates the rows of the local file `file_path` in folder `to_folder_id` ("0" for the root), and
// runs `companions` inside the same transaction. Runs in the INFO span "create_file_info" and writes
// the DEBUG event "store_id " followed by the chosen store.
Result<NewFileRows> create_file_info(AppContext& ctx, std::string_view file_path, std::string_view to_folder_id,
                                     const NewFileCompanions& companions = {});

// The extension of a file name: the text after its last ".", "" when there is none or the only "."
// comes first (".profile").
std::string file_extension(std::string_view file_name);

}  // namespace orvel_depot_lib::gfile
