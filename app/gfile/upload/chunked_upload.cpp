#include "app/gfile/upload/chunked_upload.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <thread>

#include "app/gfile/local_dirs.h"
#include "app/gfile/upload/chunk_writer.h"
#include "core/model/validate_rule.h"
#include "platform/log/log.h"
#include "platform/log/span.h"

namespace orvel_depot_lib::gfile {
namespace {

constexpr std::string_view TARGET = "orvel_depot_lib::gfile::upload";

std::uint64_t chunk_count(const FileUploadParameter& param) {
  const std::uint64_t whole = param.size / param.chunk_len;
  return std::max<std::uint64_t>(1, param.size % param.chunk_len == 0 ? whole : whole + 1);
}

// The chunks are put one after another on the calling thread (and so over its kept-alive connection),
// while a helper thread reads, seals and writes the chunk file of the next one: the store is not kept
// waiting for the disk and the cipher, and two chunks' buffers are all the memory an upload holds.
// The next chunk is prepared only while keep_going says yes, and keep_going is asked again before its
// PUT; the source is asked before every PUT whether it still holds what was read from it. When the
// upload ends early (a failed PUT, a stop) the next chunk's file, which nothing put, is removed, so a
// failure leaves the same chunk files as an upload of one chunk at a time.
class ChunkPipeline {
 public:
  ChunkPipeline(AppContext& ctx, const FileUploadParameter& param, ChunkSource& source,
                const std::filesystem::path& chunk_dir)
      : ctx_(ctx), param_(param), source_(source), chunk_dir_(chunk_dir) {}

  Result<SealedChunk> prepare(std::uint64_t index, std::filesystem::path* created = nullptr) {
    const std::uint64_t begin = index * param_.chunk_len;
    const std::uint64_t should_read_bytes = std::min(param_.chunk_len, param_.size - begin);
    return write_chunk_file(ctx_, param_, static_cast<std::int64_t>(index), should_read_bytes, source_,
                            chunk_dir_, buffers_of(index), created);
  }

  Result<void> put(const SealedChunk& chunk, const ProgressSink& progress) {
    return put_chunk(ctx_, param_, chunk, buffers_of(static_cast<std::uint64_t>(chunk.index)), progress);
  }

  ChunkBuffers& buffers_of(std::uint64_t index) { return buffers_[index % 2]; }

 private:
  AppContext& ctx_;
  const FileUploadParameter& param_;
  ChunkSource& source_;
  const std::filesystem::path& chunk_dir_;
  ChunkBuffers buffers_[2];
};

// The next chunk as the helper thread leaves it: its outcome, and its chunk file once created.
struct NextChunk {
  std::optional<Result<SealedChunk>> sealed;
  std::filesystem::path created;

  void discard() {
    std::error_code ec;
    if (!created.empty()) std::filesystem::remove(created, ec);
  }
};

Result<UploadEnd> upload_chunks(AppContext& ctx, const FileUploadParameter& param, ChunkSource& source,
                                const std::filesystem::path& chunk_dir, const UploadControl& control) {
  const auto keep_going = [&] { return !control.keep_going || control.keep_going(); };
  if (!keep_going()) return UploadEnd::Stopped;
  const std::uint64_t count = chunk_count(param);
  ChunkPipeline pipeline(ctx, param, source, chunk_dir);
  Result<SealedChunk> current = pipeline.prepare(0);
  for (std::uint64_t index = 0;; ++index) {
    if (!current) return current.error();
    if (auto unchanged = source.check_unchanged(); !unchanged) return unchanged.error();
    const bool last = index + 1 == count;
    NextChunk next;
    std::thread helper;
    if (!last && keep_going()) {
      helper = std::thread([&] { next.sealed = pipeline.prepare(index + 1, &next.created); });
    }
    auto stored = pipeline.put(*current, control.progress);
    if (helper.joinable()) helper.join();
    if (!stored) {
      next.discard();
      return stored.error();
    }
    if (last) {
      log::write(log::Level::Debug, TARGET, "upload finish");
      return UploadEnd::Done;
    }
    log::write(log::Level::Debug, TARGET, "upload file idx " + std::to_string(index + 1));
    if (!keep_going()) {
      next.discard();
      return UploadEnd::Stopped;
    }
    current = next.sealed ? std::move(*next.sealed) : pipeline.prepare(index + 1);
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
