#include "app/gfile/upload/chunked_upload.h"

#include <algorithm>
#include <filesystem>

#include "app/gfile/local_dirs.h"
#include "app/gfile/upload/chunk_writer.h"
#include "core/model/validate_rule.h"
#include "platform/log/log.h"
#include "platform/log/span.h"

namespace orvel_depot_lib::gfile {
namespace {

constexpr std::string_view TARGET = "orvel_depot_lib::gfile::upload";

Result<UploadEnd> upload_chunks(AppContext& ctx, const FileUploadParameter& param, ChunkSource& source,
                                const std::filesystem::path& chunk_dir, const UploadControl& control) {
  ChunkBuffers buffers;
  std::int64_t index = 0;
  std::uint64_t remaining = param.size;
  while (true) {
    if (control.keep_going && !control.keep_going()) return UploadEnd::Stopped;
    const std::uint64_t should_read_bytes = std::min(remaining, param.chunk_len);
    auto chunk = create_chunk_file_and_upload(ctx, param, index, should_read_bytes, source, chunk_dir, buffers,
                                              control.progress);
    if (!chunk) return chunk.error();
    remaining -= should_read_bytes;
    if (remaining == 0) {
      log::write(log::Level::Debug, TARGET, "upload finish");
      return UploadEnd::Done;
    }
    ++index;
    log::write(log::Level::Debug, TARGET, "upload file idx " + std::to_string(index));
  }
}

// A record whose upload would never end or would write outside the upload folder (the object key
// becomes a folder name below it).
bool is_unusable(const FileUploadParameter& param) {
  return param.chunk_len == 0 || param.buffer_len == 0 || !validate_rule::is_path_id(param.object_key);
}

// The chunk folder of the object key, made when missing.
Result<std::filesystem::path> prepare_chunk_dir(const AppContext& ctx, const FileUploadParameter& param) {
  auto upload_dir = get_upload_dir(ctx);
  if (!upload_dir) return upload_dir.error();
  std::filesystem::path chunk_dir = *upload_dir / param.object_key;
  std::error_code ec;
  std::filesystem::create_directories(chunk_dir, ec);
  if (ec) return AppError::io("cannot create the chunk folder: " + ec.message());
  return chunk_dir;
}

}  // namespace

Result<UploadEnd> upload_file(AppContext& ctx, const FileUploadParameter& param, const UploadControl& control) {
  const log::Span span(TARGET, "upload_file", {{"param", param.text()}});
  if (is_unusable(param)) return AppError(AppErrorKind::InvalidParameter);
  auto source = open_file_source(param.file_path);
  if (!source) return source.error();
  auto chunk_dir = prepare_chunk_dir(ctx, param);
  if (!chunk_dir) return chunk_dir.error();
  return upload_chunks(ctx, param, **source, *chunk_dir, control);
}

Result<UploadEnd> upload_bytes(AppContext& ctx, const FileUploadParameter& param, ByteView content,
                               const UploadControl& control) {
  const log::Span span(TARGET, "upload_file", {{"param", param.text()}});
  if (is_unusable(param) || content.size() != param.size) return AppError(AppErrorKind::InvalidParameter);
  auto chunk_dir = prepare_chunk_dir(ctx, param);
  if (!chunk_dir) return chunk_dir.error();
  auto source = bytes_source(content);
  return upload_chunks(ctx, param, *source, *chunk_dir, control);
}

}  // namespace orvel_depot_lib::gfile
