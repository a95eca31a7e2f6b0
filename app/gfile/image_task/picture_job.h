// The picture job: for one uploaded picture, its thumbnail and its picture tags.
//
//   thumbnail  for a picture of at least 512,000 bytes: the local source scaled into 720 × 720 as JPEG
//              (thumbnail_maker.h) into "<file id>-thumb" in the upload folder, stored as one encrypted
//              chunk object under a new ULID key, sealed under the picture's thumbnail prefix (never the
//              picture's own nonces), and named by thumb_file_key of the file's meta row; the plain
//              "<file id>-thumb" is removed once stored or refused;
//   tags       GPSLatitude, GPSLongitude and DateTime of the source's EXIF data as file_tag rows.
// A file without meta row is done at once (WARN "file meta not exists <id>"). A failing thumbnail ends
// the job before the tags; a tag that does not insert is logged ("insert file tag error ") and
// skipped. Nothing earlier is removed: a second run stores a second thumbnail and a second set of tags.
//
// The thumbnail prefix comes from the nonce the meta row holds when the job runs; the task runner runs
// the job only once the file's upload has ended, since every upload attempt stores a nonce of its own.
// The thumbnail step is a transfer of the file (running_transfers.h): a deletion of the file for good
// waits for it, and stops its upload before the chunk is put (then FileNotExists or the thumbnail error).
//
// Errors: Db, ByteToStringError (source path not UTF-8), ImageThumbnailError, IOError, InvalidParameter
// (a meta row the job cannot work from), and the upload's errors. Blocking; one job at a time per file.
#pragma once

#include <optional>
#include <string>

#include "app/catalog/context.h"
#include "app/error.h"
#include "app/gfile/image_task/thumbnail_maker.h"
#include "app/serial/file_rows.h"

namespace orvel_depot_lib::gfile {

inline constexpr std::int64_t THUMBNAIL_MIN_SIZE = 512'000;

struct ImageThumbnailTask {
  std::optional<std::string> file_id;

  // "ImageThumbnailTask { file_id: \"…\" }".
  std::string debug() const;
};

// Runs the whole job for `task`'s file.
Result<void> execute_picture_job(AppContext& ctx, const ImageThumbnailTask& task, const ThumbnailLimits& limits = {});

// The thumbnail step alone (nothing for a file under the size threshold).
Result<void> create_thumbnail(AppContext& ctx, const ImageThumbnailTask& task, const serial::FileMeta& meta,
                              const ThumbnailLimits& limits = {});

// The tag step alone.
Result<void> save_picture_tags(AppContext& ctx, const serial::FileMeta& meta);

}  // namespace orvel_depot_lib::gfile
