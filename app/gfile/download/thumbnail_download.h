// download_file_thumbnail: a picture's thumbnail object, decrypted into `dst_path`/<thumb_file_key>.
//
// Nothing happens for a file without a thumbnail key, nor when that file is modified after the file
// row's mtime. Otherwise the object "<thumb_file_key>/0" is fetched into a temporary next to
// "download/<key>/<key>_0.enc" (refused once the body passes thumbnail_object_limit, chunk_bounds.h),
// read as one chunk of whatever size it has under the thumbnail's own stream prefix, decrypted into a
// temporary next to the thumbnail, and both are moved into place only after a 2xx answer, a complete
// body and a good decryption; on failure both temporaries go. Nothing is fetched while the file is being
// deleted for good or once its row is gone (FileNotExists; running_transfers.h).
//
// Blocking; one fetch per thumbnail at a time. Safe from any thread.
#pragma once

#include <string>

#include "app/catalog/context.h"
#include "app/error.h"
#include "app/serial/file_rows.h"

namespace orvel_depot_lib::gfile {

// InvalidParameter for a thumbnail key that is not an id or a row that lacks what the fetch needs (its
// chunk and segment lengths included); otherwise the errors of the store, the fetch and the decryption.
Result<void> download_file_thumbnail(AppContext& ctx, const std::string& dst_path, const serial::FileInfo& info,
                                     const serial::FileMeta& meta);

}  // namespace orvel_depot_lib::gfile
