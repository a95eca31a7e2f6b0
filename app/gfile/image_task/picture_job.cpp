#include "app/gfile/image_task/picture_job.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "app/gfile/chunk_cipher.h"
#include "app/gfile/image_task/picture_tags.h"
#include "app/gfile/local_dirs.h"
#include "app/gfile/tables/file_info_table.h"
#include "app/gfile/tables/file_meta_table.h"
#include "app/gfile/tables/file_tag_table.h"
#include "app/gfile/transfer/running_transfers.h"
#include "app/gfile/upload/chunked_upload.h"
#include "app/serial/field_codec.h"
#include "core/encoding.h"
#include "core/model/validate_rule.h"
#include "core/ulid.h"
#include "platform/log/log.h"
#include "platform/log/span.h"

namespace orvel_depot_lib::gfile {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view TARGET = "orvel_depot_lib::gfile::image_task";

// The stream prefix the thumbnail is sealed under, as the upload takes it.
Result<std::string> thumbnail_nonce(const serial::FileMeta& meta) {
  auto prefix = parse_nonce_prefix(meta.nonce.value_or(""));
  if (!prefix) return AppError(AppErrorKind::InvalidParameter);
  const NoncePrefix thumb = thumbnail_prefix(*prefix);
  return hex_encode(ByteView(thumb.data(), thumb.size()));
}

Result<void> update_thumb_key(AppContext& ctx, const serial::FileMeta& meta, const std::string& key) {
  auto now = now_millis();
  if (!now) return now.error();
  auto updated = exec_rows(ctx.db, db::Statement{"update file_meta set thumb_file_key=?,mtime=? where id=?",
                                                 {db::DbValue(key), db::DbValue(*now),
                                                  meta.id ? db::DbValue(*meta.id) : db::DbValue()}});
  if (!updated) return updated.error();
  return {};
}

// Removes a file when it goes out of scope, whatever the way out.
class RemoveOnExit {
 public:
  explicit RemoveOnExit(fs::path path) : path_(std::move(path)) {}
  ~RemoveOnExit() {
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;

 private:
  fs::path path_;
};

}  // namespace

std::string ImageThumbnailTask::debug() const {
  std::string out = "ImageThumbnailTask { file_id: ";
  if (file_id) {
    serial::append_debug_text(out, *file_id);
  } else {
    out += "None";
  }
  return out + " }";
}

Result<void> execute_picture_job(AppContext& ctx, const ImageThumbnailTask& task, const ThumbnailLimits& limits) {
  if (!task.file_id || !validate_rule::is_path_id(*task.file_id)) return AppError(AppErrorKind::InvalidParameter);
  auto meta = FileMetaTable::select_by_file_id(ctx.db, *task.file_id);
  if (!meta) return meta.error();
  if (!*meta) {
    log::warn(TARGET, "file meta not exists {}", *task.file_id);
    return {};
  }
  if (auto thumbnail = create_thumbnail(ctx, task, **meta, limits); !thumbnail) return thumbnail;
  return save_picture_tags(ctx, **meta);
}

Result<void> create_thumbnail(AppContext& ctx, const ImageThumbnailTask& task, const serial::FileMeta& meta,
                              const ThumbnailLimits& limits) {
  log::Span span(TARGET, "create_thumbnail", {{"self", task.debug()}, {"file_meta", serial::debug_text(meta)}});
  if (!task.file_id || !validate_rule::is_path_id(*task.file_id)) return AppError(AppErrorKind::InvalidParameter);
  // The thumbnail is an upload of the file's: entered before the row is read, so a deletion of the file
  // for good either waits for it (and then deletes the thumbnail too), or has begun and it does not start,
  // or has ended and the row is gone.
  const Transfer transfer = running_transfers().enter(*task.file_id);
  if (!transfer.entered()) return AppError(AppErrorKind::FileNotExists);
  auto file = FileInfoTable::select_by_id(ctx.db, *task.file_id);
  if (!file) return file.error();
  if (!*file || (*file)->size.value_or(0) < THUMBNAIL_MIN_SIZE) return {};
  auto source = try_file_path_string(meta);
  if (!source) return source.error();
  if (meta.chunk_len.value_or(0) == 0 || meta.buffer_len.value_or(0) == 0) {
    return AppError(AppErrorKind::InvalidParameter);
  }
  auto nonce = thumbnail_nonce(meta);
  if (!nonce) return nonce.error();
  auto upload_dir = get_upload_dir(ctx);
  if (!upload_dir) return upload_dir.error();
  std::error_code made;
  fs::create_directories(*upload_dir, made);
  if (made) return AppError::io(made.message());

  const fs::path thumb_path = *upload_dir / (*task.file_id + "-thumb");
  // The plain thumbnail is only the source of its upload: it goes once stored or refused, so that no
  // picture's plaintext stays in the cache folder.
  const RemoveOnExit remove_source(thumb_path);
  if (auto written = write_thumbnail(*source, thumb_path, limits); !written) return written.error();
  std::error_code sized;
  const std::uint64_t size = fs::file_size(thumb_path, sized);
  if (sized) return AppError::io(sized.message());

  auto key_time = now_millis();
  if (!key_time) return key_time.error();
  FileUploadParameter param;
  param.file_id = new_ulid(*key_time);
  param.upload_task_id = "";
  param.store_id = (*file)->store_id.value_or("");
  // The reader takes a thumbnail object as a single chunk, so the chunk length always covers it.
  param.chunk_len = *meta.chunk_len < size ? std::max(*meta.chunk_len * 2, size) : *meta.chunk_len;
  param.buffer_len = *meta.buffer_len;
  param.size = size;
  param.nonce = std::move(*nonce);
  param.file_path = thumb_path.string();
  param.object_key = param.file_id;
  auto uploaded = upload_file(ctx, param, UploadControl{.keep_going = [&] { return !transfer.stop_requested(); }});
  if (!uploaded) return uploaded.error();
  if (*uploaded != UploadEnd::Done) {
    // Stopped for a deletion before its one chunk was put: the key is nobody's, nor its chunk folder.
    std::error_code ignored;
    fs::remove_all(*upload_dir / param.object_key, ignored);
    return AppError(AppErrorKind::ImageThumbnailError);
  }
  return update_thumb_key(ctx, meta, param.object_key);
}

Result<void> save_picture_tags(AppContext& ctx, const serial::FileMeta& meta) {
  auto source = try_file_path_string(meta);
  if (!source) return source.error();
  for (const PictureTag& tag : read_picture_tags(*source)) {
    auto row = new_file_tag(meta.file_id.value_or(""), Bytes(tag.name.begin(), tag.name.end()),
                            Bytes(tag.display.begin(), tag.display.end()));
    if (!row) return row.error();
    if (auto inserted = FileTagTable::insert(ctx.db, *row); !inserted) {
      log::error(TARGET, "insert file tag error {}", inserted.error().debug());
    }
  }
  return {};
}

}  // namespace orvel_depot_lib::gfile
