#include "app/gfile/upload/chunked_upload.h"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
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
// while a helper thread (one for the whole upload) reads, seals and writes the chunk file of the next one:
// the store is not kept waiting for the disk and the cipher, and two chunks' buffers are all the memory an
// upload holds. The next chunk is prepared only while keep_going says yes, and keep_going is asked again
// before its PUT; the source is asked before every PUT whether it still holds what was read from it. When the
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

// The helper thread of one upload: it prepares the chunk it is asked for while the caller puts the one
// before. One thread serves every chunk; a thread started per chunk would map and unmap a stack, and
// flush the processors' address caches with it, hundreds of times per gigabyte.
class ChunkPreparer {
 public:
  explicit ChunkPreparer(ChunkPipeline& pipeline) : pipeline_(pipeline), thread_([this] { run(); }) {}
  ChunkPreparer(const ChunkPreparer&) = delete;
  ChunkPreparer& operator=(const ChunkPreparer&) = delete;
  // Lets a chunk in preparation finish, then ends the thread.
  ~ChunkPreparer() {
    {
      const std::lock_guard lock(mutex_);
      quitting_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  // Starts preparing chunk `index`; the chunk asked for before must have been taken.
  void start(std::uint64_t index) {
    {
      const std::lock_guard lock(mutex_);
      asked_ = index;
    }
    changed_.notify_all();
  }
  // Waits for the chunk that start() asked for.
  NextChunk take() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return prepared_.has_value(); });
    NextChunk next = std::move(*prepared_);
    prepared_.reset();
    return next;
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return quitting_ || asked_.has_value(); });
      if (quitting_) return;
      const std::uint64_t index = *asked_;
      asked_.reset();
      lock.unlock();
      NextChunk next;
      next.sealed = pipeline_.prepare(index, &next.created);
      lock.lock();
      prepared_ = std::move(next);
      changed_.notify_all();
    }
  }

  ChunkPipeline& pipeline_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::uint64_t> asked_;
  std::optional<NextChunk> prepared_;
  bool quitting_ = false;
  std::thread thread_;  // the last member: it starts once the others exist
};

Result<UploadEnd> upload_chunks(AppContext& ctx, const FileUploadParameter& param, ChunkSource& source,
                                const std::filesystem::path& chunk_dir, const UploadControl& control) {
  const auto keep_going = [&] { return !control.keep_going || control.keep_going(); };
  if (!keep_going()) return UploadEnd::Stopped;
  const std::uint64_t count = chunk_count(param);
  ChunkPipeline pipeline(ctx, param, source, chunk_dir);
  std::optional<ChunkPreparer> preparer;  // made once a second chunk is to be prepared
  Result<SealedChunk> current = pipeline.prepare(0);
  for (std::uint64_t index = 0;; ++index) {
    if (!current) return current.error();
    if (auto unchanged = source.check_unchanged(); !unchanged) return unchanged.error();
    const bool last = index + 1 == count;
    const bool preparing = !last && keep_going();
    if (preparing) {
      if (!preparer) preparer.emplace(pipeline);
      preparer->start(index + 1);
    }
    auto stored = pipeline.put(*current, control.progress);
    NextChunk next = preparing ? preparer->take() : NextChunk{};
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

Result<UploadEnd> upload_file(AppContext& ctx, const FileUploadParameter& param,
                              const UploadControl& control) {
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
