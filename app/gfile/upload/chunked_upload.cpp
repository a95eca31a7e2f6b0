#include "app/gfile/upload/chunked_upload.h"

#include <algorithm>
#include <filesystem>

#include "app/gfile/local_dirs.h"
#include "app/gfile/upload/chunk_puts.h"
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

// The uploading thread reads and seals the chunks in order, chunk i from plain bytes i × chunk_len under
// its own prefix, into its chunk file and a sealed buffer, and hands each to the PUTs in flight
// (chunk_puts.h): sealing runs ahead of the PUTs by one chunk, and the stored objects are the ones a PUT
// at a time would store. keep_going is asked before a chunk is read and again before its PUT, the source
// before every PUT whether it still holds what was read from it. A chunk sealed but not put (a failed
// PUT, a stop) has its chunk file removed, so a stop leaves only the chunk files of the chunks that were
// put. Whatever ends the upload, it returns only once no PUT of it is in flight (so that a stop's caller
// and the removal of a failed upload's chunk folder come after every PUT); a failed PUT is the outcome
// over a later chunk's failure, unless keep_going says no by then: a stop cuts the PUTs in flight off,
// and the upload has stopped rather than failed.
Result<UploadEnd> upload_chunks(AppContext& ctx, const FileUploadParameter& param, ChunkSource& source,
                                const std::filesystem::path& chunk_dir, const UploadControl& control) {
  const auto keep_going = [&] { return !control.keep_going || control.keep_going(); };
  if (!keep_going()) return UploadEnd::Stopped;
  const std::uint64_t count = chunk_count(param);
  ChunkPuts puts(ctx, param, control.progress, control.puts_in_flight, control.keep_going);
  const auto ended = [&](Result<UploadEnd> outcome) -> Result<UploadEnd> {
    if (auto in_flight = puts.finish(); !in_flight) {
      // A stop cuts the PUTs in flight off: their failure is the stop's, not the store's.
      if (!keep_going()) return UploadEnd::Stopped;
      return in_flight.error();
    }
    return outcome;
  };
  const auto discard = [](const std::filesystem::path& chunk_file) {
    std::error_code ec;
    std::filesystem::remove(chunk_file, ec);
  };
  ChunkBuffers sealing;  // the chunk being sealed: its plain bytes, and a sealed buffer no PUT holds
  for (std::uint64_t index = 0; index < count; ++index) {
    if (index > 0) {
      log::write(log::Level::Debug, TARGET, "upload file idx " + std::to_string(index));
      if (!keep_going()) return ended(UploadEnd::Stopped);
    }
    const std::uint64_t should_read_bytes = std::min(param.chunk_len, param.size - index * param.chunk_len);
    sealing.sealed = puts.spare();
    auto chunk = write_chunk_file(ctx, param, static_cast<std::int64_t>(index), should_read_bytes, source,
                                  chunk_dir, sealing);
    if (!chunk) return ended(chunk.error());
    if (!puts.wait_for_room()) {
      discard(chunk->path);
      return ended(UploadEnd::Stopped);  // the failed PUT's error
    }
    if (auto unchanged = source.check_unchanged(); !unchanged) return ended(unchanged.error());
    if (!keep_going()) {
      discard(chunk->path);
      return ended(UploadEnd::Stopped);
    }
    puts.start(std::move(*chunk), std::move(sealing.sealed));
  }
  auto outcome = ended(UploadEnd::Done);
  if (outcome) log::write(log::Level::Debug, TARGET, "upload finish");
  return outcome;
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

// Chunks up to the end, or frees the chunk folder when the upload fails: its chunk files are of no use
// (the next attempt seals under a nonce of its own), and a failure for want of space must leave the
// space for recording it.
Result<UploadEnd> upload_chunks_or_free(AppContext& ctx, const FileUploadParameter& param, ChunkSource& source,
                                        const std::filesystem::path& chunk_dir, const UploadControl& control) {
  auto ended = upload_chunks(ctx, param, source, chunk_dir, control);
  if (!ended) {
    std::error_code ec;
    std::filesystem::remove_all(chunk_dir, ec);
  }
  return ended;
}

}  // namespace

Result<UploadEnd> upload_file(AppContext& ctx, const FileUploadParameter& param,
                              const UploadControl& control) {
  const log::Span span(TARGET, "upload_file", {{"param", param.text()}});
  if (is_unusable(param)) return AppError(AppErrorKind::InvalidParameter);
  auto source = open_file_source(param.file_path);
  if (!source) return source.error();
  auto chunk_dir = prepare_chunk_dir(ctx, param);
  if (!chunk_dir) return chunk_dir.error();
  return upload_chunks_or_free(ctx, param, **source, *chunk_dir, control);
}

Result<UploadEnd> upload_bytes(AppContext& ctx, const FileUploadParameter& param, ByteView content,
                               const UploadControl& control) {
  const log::Span span(TARGET, "upload_file", {{"param", param.text()}});
  if (is_unusable(param) || content.size() != param.size) return AppError(AppErrorKind::InvalidParameter);
  auto chunk_dir = prepare_chunk_dir(ctx, param);
  if (!chunk_dir) return chunk_dir.error();
  auto source = bytes_source(content);
  return upload_chunks_or_free(ctx, param, *source, *chunk_dir, control);
}

}  // namespace orvel_depot_lib::gfile
