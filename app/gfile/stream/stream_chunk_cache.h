// The stream chunk cache: one chunk of a file in plain form, in "download/<id>/<id>_<i>.dat".
//
// A cache file is current when it was modified after the file row's mtime. A chunk that is not current
// is built under its (file, chunk) lock, so concurrent requests fetch it once: the encrypted chunk file
// is reused when current, else fetched into a temporary (refused once the body passes the chunk's
// sealed length, see chunk_bounds.h); it is decrypted into a temporary; and both take their names only
// after a 2xx answer, a complete body and a good decryption. A failure leaves no file that a later
// request would take as current. A chunk is built only while the file is in the catalog and not being
// deleted for good (running_transfers.h): FileNotExists otherwise.
//
// DEBUG log events, target orvel_depot_lib::gfile::download. Blocking; safe from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "app/catalog/context.h"
#include "app/error.h"
#include "app/gfile/object_storage/store_client.h"
#include "app/serial/file_rows.h"

namespace orvel_depot_lib::gfile {

// The path of chunk `index` in plain form, building it first when needed. InvalidParameter for a row
// without id, object_key, mtime, size or chunk_len, or an index past the file's last chunk; otherwise
// the errors of the fetch (a body longer than the chunk's sealed length included) and the decryption.
Result<std::string> get_stream_chunk_file(AppContext& ctx, const serial::FileInfo& info,
                                          const serial::FileMeta& meta, const StoreAccess& store,
                                          std::uint64_t index);

}  // namespace orvel_depot_lib::gfile
