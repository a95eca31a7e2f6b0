#include "app/gfile/download/download_file.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/gfile/chunk_cipher.h"
#include "app/gfile/direct_io.h"
#include "app/gfile/download/chunk_bounds.h"
#include "app/gfile/download/chunk_decrypt.h"
#include "app/gfile/download/chunk_fetch.h"
#include "app/gfile/download/fetched_ahead.h"
#include "app/gfile/download/fetch_leftovers.h"
#include "app/gfile/download/local_paths.h"
#include "app/gfile/download/object_fetch.h"
#include "app/gfile/download/task_temporary.h"
#include "app/gfile/store_access.h"
#include "app/gfile/tables/file_info_table.h"
#include "app/gfile/tables/file_meta_table.h"
#include "app/gfile/transfer/running_transfers.h"
#include "platform/http/http_client.h"
#include "platform/log/log.h"
#include "platform/log/span.h"
#include "platform/runtime/stop_signal.h"

namespace orvel_depot_lib::gfile {
namespace {

constexpr std::string_view TARGET = "orvel_depot_lib::gfile::download";
// Chunks held in memory at once beyond those in flight: fetched ahead of the one being written, so that
// no connection waits for the writing while a chunk before its own is still arriving.
constexpr std::uint64_t CHUNKS_AHEAD_OF_FETCHES = 2;
// The part of the destination that is copied aside before it is written (see DestinationWriter) goes
// out in pieces of at most this size.
constexpr std::size_t DESTINATION_PIECE = 4 << 20;
// One chunk on its way: fetched and opened into `plain`, its chunk file in place, waiting to be written to
// the destination.
struct ChunkSlot {
  bool done = false;
  std::optional<AppError> error;
  AlignedBuffer plain;
};

// The plain bytes of a file in sequence, into its destination. Whole blocks from a block edge of the
// file go out straight from the chunk buffer they were opened into; only the rest is copied aside until
// it fills blocks: the file's tail, or everything when the chunk length is no whole number of blocks.
class DestinationWriter {
 public:
  explicit DestinationWriter(DirectFile& file) : file_(file) {}

  Result<void> append(ByteView bytes) {
    if (staged_.size() == 0) {
      const std::size_t whole = bytes.size() - bytes.size() % DIRECT_BLOCK;
      if (auto written = file_.write(bytes.first(whole)); !written) return written.error();
      bytes = bytes.subspan(whole);
    }
    return stage(bytes);
  }
  // Writes what is still staged.
  Result<void> finish() {
    if (auto written = file_.write(staged_.view()); !written) return written.error();
    staged_.clear();
    return {};
  }

 private:
  // Copies `bytes` after what is staged; a full piece goes out.
  Result<void> stage(ByteView bytes) {
    while (!bytes.empty()) {
      const std::size_t want = std::min(DESTINATION_PIECE, staged_.size() + bytes.size());
      if (!staged_.reserve(want)) return AppError::io("no memory for the destination");
      const std::size_t take = std::min(bytes.size(), staged_.capacity() - staged_.size());
      std::memcpy(staged_.data() + staged_.size(), bytes.data(), take);
      staged_.grow_by(take);
      bytes = bytes.subspan(take);
      if (staged_.size() == staged_.capacity()) {
        if (auto written = write_blocks(); !written) return written.error();
      }
    }
    return {};
  }
  // Writes the whole blocks staged and keeps the rest (less than a block) for the next piece.
  Result<void> write_blocks() {
    const std::size_t whole = staged_.size() - staged_.size() % DIRECT_BLOCK;
    if (auto written = file_.write(ByteView(staged_.data(), whole)); !written) return written.error();
    staged_.drop_front(whole);
    return {};
  }

  DirectFile& file_;
  AlignedBuffer staged_;
};

// The fetch side of one download: `in_flight` threads (at least one) that fetch chunks ahead of the
// writing, never more than in_flight + CHUNKS_AHEAD_OF_FETCHES beyond the chunk being written, so memory
// and the temporaries on disk stay few. Each thread opens its chunk's segments as they arrive, while they
// are still in its processor's cache, and writes the sealed bytes to the chunk's file as they arrive,
// through a staging buffer of its own reused from chunk to chunk. A chunk's plain buffer goes back to a
// pool once the chunk is in the destination and serves the next chunks. Each chunk file is written and
// moved into place by the thread that fetched it, under the chunk's lock, so the writing of the
// destination never waits for it. A thread asks `keep_going` before each chunk it starts; the fetcher is
// gone only once its threads have ended, so no GET of the download is in flight after it.
class ChunkFetcher {
 public:
  ChunkFetcher(AppContext& ctx, const StoreAccess& store, const FileInfo& info, const FileMeta& meta,
               std::filesystem::path chunk_dir, std::uint64_t count, std::size_t in_flight,
               std::function<bool()> keep_going)
      : ctx_(ctx), store_(store), meta_(meta), keep_going_(std::move(keep_going)), file_id_(*info.id),
        object_key_(*info.object_key),
        size_(static_cast<std::uint64_t>(*info.size)), chunk_len_(*meta.chunk_len),
        segment_len_(meta.buffer_len.value_or(0)), chunk_dir_(std::move(chunk_dir)), count_(count),
        ahead_(std::max<std::size_t>(1, in_flight) + CHUNKS_AHEAD_OF_FETCHES), slots_(count) {
    const std::uint64_t fetches = std::max<std::size_t>(1, in_flight);
    const std::size_t threads = static_cast<std::size_t>(std::min<std::uint64_t>(fetches, count));
    for (std::size_t t = 0; t < threads; ++t) threads_.emplace_back([this] { run(); });
  }
  ~ChunkFetcher() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    for (auto& t : threads_) t.join();
  }

  // Waits for chunk i; its slot (error set on failure).
  ChunkSlot& wait(std::uint64_t i) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return slots_[i].done; });
    return slots_[i];
  }
  // Chunk i is in the destination: its buffer is free for another chunk, the window moves on.
  void finished(std::uint64_t i) {
    {
      std::lock_guard lock(mutex_);
      spare_plain_.push_back(std::move(slots_[i].plain));
      written_ = i + 1;
    }
    changed_.notify_all();
  }

 private:
  // Chunk i is one of the file's chunks (i < count_, chunk_len_ > 0): it has a plain length.
  std::uint64_t plain_len(std::uint64_t i) const { return chunk_plain_len(size_, chunk_len_, i).value_or(0); }
  // The most bytes chunk i's object may have: the sealed length of its plain length.
  std::size_t body_limit(std::uint64_t i) const {
    return static_cast<std::size_t>(chunk_object_limit(plain_len(i), segment_len_));
  }

  // Fetches chunk i through `staging`, opening it into the slot's plain buffer as it arrives, and puts
  // its chunk file in place through `temporary`; a chunk that a head start fetched already is taken as it
  // kept it.
  Result<void> fetch(std::uint64_t i, ChunkSlot& slot, AlignedBuffer& staging,
                     const std::filesystem::path& temporary) {
    const auto chunk_file = chunk_dir_ / encrypted_chunk_name(file_id_, i);
    if (auto ahead = fetched_ahead().take(describe_ahead_chunk(chunk_file, store_, meta_, object_key_, size_))) {
      slot.plain = std::move(*ahead);
      return {};
    }
    return fetch_chunk(ctx_, {.store = store_, .meta = meta_, .object_key = object_key_ + "/" + std::to_string(i),
                              .index = i, .plain_len = plain_len(i), .body_limit = body_limit(i),
                              .chunk_file = chunk_file, .temporary = temporary},
                       staging, slot.plain);
  }

  void run() {
    // A stop of the download cuts this thread's GET off and starts no attempt after it.
    const http::StopScope stop([this] { return !keep_going_(); });
    AlignedBuffer staging;
    for (;;) {
      std::uint64_t i = 0;
      ChunkSlot slot;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] {
          return stopping_ || failed_ || (next_ < count_ && next_ < written_ + ahead_);
        });
        if (stopping_ || failed_ || next_ >= count_) return;
        i = next_++;
        if (!spare_plain_.empty()) {
          slot.plain = std::move(spare_plain_.back());
          spare_plain_.pop_back();
        }
      }
      // A chunk not yet asked for is not fetched once the download is to stop; its slot fails, so that
      // the writing, which may be waiting for it, ends.
      Result<void> fetched = AppError(AppErrorKind::DownloadTaskNotExistsError);
      if (keep_going_()) {
        const NamedLocks::Guard guard = chunk_locks().acquire(file_id_ + "_" + std::to_string(i));
        const auto temporary = temporary_path(chunk_dir_ / encrypted_chunk_name(file_id_, i));
        fetched = fetch(i, slot, staging, temporary);
        if (!fetched) remove_quietly(temporary);
      }
      if (!fetched) slot.error = fetched.error();
      slot.done = true;
      {
        std::lock_guard lock(mutex_);
        if (!fetched) failed_ = true;
        slots_[i] = std::move(slot);
      }
      changed_.notify_all();
    }
  }

  AppContext& ctx_;
  const StoreAccess& store_;
  const FileMeta& meta_;
  const std::function<bool()> keep_going_;
  const std::string file_id_;
  const std::string object_key_;
  const std::uint64_t size_;
  const std::uint64_t chunk_len_;
  const std::uint64_t segment_len_;
  const std::filesystem::path chunk_dir_;
  const std::uint64_t count_;
  const std::uint64_t ahead_;  // chunks fetched or fetching beyond the one being written, at most
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ChunkSlot> slots_;
  std::vector<AlignedBuffer> spare_plain_;
  std::uint64_t next_ = 0;
  std::uint64_t written_ = 0;
  bool failed_ = false;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

bool is_current(const std::filesystem::path& path, std::uint64_t size, std::uint64_t mtime) {
  std::error_code ec;
  const auto length = std::filesystem::file_size(path, ec);
  return !ec && length == size && check_file_exists(path, mtime);
}

Result<void> fetch_into(AppContext& ctx, const FileInfo& info, const FileMeta& meta, TaskProgressWriter& progress,
                        DestinationWriter& destination, const std::atomic<bool>* cancelled,
                        const Transfer& transfer, std::size_t in_flight) {
  const auto keep_going = [cancelled, &transfer] {
    return (cancelled == nullptr || !cancelled->load()) && !runtime::process_stop().stop_requested() &&
           !transfer.stop_requested();
  };
  const std::uint64_t size = static_cast<std::uint64_t>(*info.size);
  const std::uint64_t chunk_len = *meta.chunk_len;
  const std::uint64_t count = chunks_holding_bytes(size, chunk_len);
  auto store = open_catalog_store(ctx, *info.store_id);
  if (!store) return store.error();
  auto chunk_dir = chunk_folder(ctx, *info.id);
  if (!chunk_dir) return chunk_dir.error();
  // A row no chunk can be opened with fails before anything is fetched.
  if (count > 0) {
    if (auto usable = check_chunk_meta(meta); !usable) return usable.error();
  }
  std::error_code ec;
  std::filesystem::create_directories(*chunk_dir, ec);

  ChunkFetcher fetcher(ctx, *store, info, meta, *chunk_dir, count, in_flight, keep_going);
  std::uint64_t downloaded = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (!keep_going()) return AppError(AppErrorKind::DownloadTaskNotExistsError);
    ChunkSlot& slot = fetcher.wait(i);
    if (slot.error) return *slot.error;
    if (auto written = destination.append(slot.plain.view()); !written) return written.error();
    // A chunk's segments reach the destination in one write, so they are counted together.
    downloaded += slot.plain.size();
    progress.counted(downloaded);
    fetcher.finished(i);
  }
  return destination.finish();
}

}  // namespace

Result<void> download_file(AppContext& ctx, const std::string& task_id, const std::string& file_id,
                           const std::string& dst_path, const std::optional<std::string>& dst_name,
                           const std::atomic<bool>* cancelled, std::size_t fetches_in_flight) {
  const log::Span span(TARGET, "download_file",
                       {{"task_id", task_id},
                        {"file_id", file_id},
                        {"dst_path", log::redacted(dst_path)},
                        {"dst_name", dst_name ? "Some(" + *dst_name + ")" : std::string("None")}});
  if (auto ok = check_path_id(file_id); !ok) return ok.error();
  // Entered before the rows are read: a deletion of the file for good either waits for this download to
  // end, or has begun and this one does not start, or has ended and the rows are gone.
  const Transfer transfer = running_transfers().enter(file_id);
  if (!transfer.entered()) return AppError(AppErrorKind::FileNotExists);
  auto info = FileInfoTable::select_by_id(ctx.db, file_id);
  if (!info) return info.error();
  if (!*info) {
    log::error(TARGET, "file {} not exists", file_id);
    return AppError(AppErrorKind::FileNotExists);
  }
  auto meta = FileMetaTable::select_by_file_id(ctx.db, file_id);
  if (!meta) return meta.error();
  if (!*meta) return AppError(AppErrorKind::FileMetaNotExists);
  const FileInfo& row = **info;
  if (!rows_fetchable(row, **meta)) return AppError(AppErrorKind::InvalidParameter);
  // Chunk temporaries that a cut-off run of this file's fetches left go now that its download is taken
  // up again; those a stream fetch of this run is writing stay.
  remove_fetch_leftovers(ctx, file_id);

  Result<std::filesystem::path> destination =
      dst_name ? (check_path_id(*dst_name) ? Result<std::filesystem::path>(std::filesystem::path(dst_path) / *dst_name)
                                           : Result<std::filesystem::path>(AppError(AppErrorKind::InvalidParameter)))
               : catalog_path_below(ctx, dst_path, file_id);
  if (!destination) return destination.error();
  // The destination is built from the names of the file and its folders: the log shows its length.
  const std::string shown_destination = log::redacted(destination->string());
  log::debug(TARGET, "full dst path:{}", shown_destination);
  if (is_current(*destination, static_cast<std::uint64_t>(*row.size), *row.mtime)) {
    log::debug(TARGET, "file exists {} {}", shown_destination, file_id);
    return {};
  }
  log::debug(TARGET, "file not exists {} {}", shown_destination, file_id);

  std::error_code ec;
  std::filesystem::create_directories(destination->parent_path(), ec);
  const std::filesystem::path temporary = temporary_path(*destination);
  // A task's temporary is recorded before it exists: a run cut off now leaves a record that the next
  // run follows to it, whatever the file is called by then.
  std::optional<TaskTemporary> recorded;
  if (task_id != NO_TASK_ID) {
    auto record = TaskTemporary::record(ctx, task_id, temporary);
    if (!record) return record.error();
    recorded.emplace(std::move(*record));
  }
  auto out = DirectFile::create(temporary, "destination");
  if (!out) return out.error();

  TaskProgressWriter progress(ctx, task_id, static_cast<std::uint64_t>(*row.size));
  DestinationWriter writer(*out);
  Result<void> fetched = fetch_into(ctx, row, **meta, progress, writer, cancelled, transfer, fetches_in_flight);
  Result<void> closed = out->close();
  if (fetched && !closed) fetched = closed;
  if (fetched) fetched = move_into_place(temporary, *destination);
  if (!fetched) {
    remove_quietly(temporary);
    return fetched;
  }
  progress.finish(true);
  return {};
}

}  // namespace orvel_depot_lib::gfile
