#include "app/gfile/download/download_file.h"

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/gfile/download/chunk_decrypt.h"
#include "app/gfile/download/local_paths.h"
#include "app/gfile/download/object_fetch.h"
#include "app/gfile/download/store_access.h"
#include "app/gfile/tables/file_info_table.h"
#include "app/gfile/tables/file_meta_table.h"
#include "platform/log/log.h"
#include "platform/log/span.h"
#include "platform/runtime/stop_signal.h"

namespace orvel_depot_lib::gfile {
namespace {

constexpr std::string_view TARGET = "orvel_depot_lib::gfile::download";
constexpr std::size_t DESTINATION_BUFFER = 1 << 20;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// One chunk on its way: fetched into `temporary` under `guard`, then decrypted and moved into place.
struct ChunkSlot {
  bool done = false;
  std::optional<AppError> error;
  std::filesystem::path temporary;
  NamedLocks::Guard guard;
};

// The fetch side of one download: threads that fetch chunks ahead of the decryption, never more than
// FETCHES_IN_FLIGHT beyond the chunk being decrypted, so the temporaries on disk stay few.
class ChunkFetcher {
 public:
  ChunkFetcher(AppContext& ctx, const StoreAccess& store, std::string file_id, std::string object_key,
               std::filesystem::path chunk_dir, std::uint64_t count)
      : ctx_(ctx), store_(store), file_id_(std::move(file_id)), object_key_(std::move(object_key)),
        chunk_dir_(std::move(chunk_dir)), count_(count), slots_(count) {
    const std::size_t threads = static_cast<std::size_t>(std::min<std::uint64_t>(FETCHES_IN_FLIGHT, count));
    for (std::size_t t = 0; t < threads; ++t) threads_.emplace_back([this] { run(); });
  }
  ~ChunkFetcher() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    for (auto& t : threads_) t.join();
    for (auto& slot : slots_) {
      if (!slot.temporary.empty()) remove_quietly(slot.temporary);
    }
  }

  // Waits for chunk i; its slot (error set on failure).
  ChunkSlot& wait(std::uint64_t i) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return slots_[i].done; });
    return slots_[i];
  }
  // Chunk i is decrypted and in place: its lock is free, its temporary gone, the window moves on.
  void finished(std::uint64_t i) {
    {
      std::lock_guard lock(mutex_);
      slots_[i].guard.release();
      slots_[i].temporary.clear();
      decrypted_ = i + 1;
    }
    changed_.notify_all();
  }

 private:
  void run() {
    for (;;) {
      std::uint64_t i = 0;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] {
          return stopping_ || failed_ || (next_ < count_ && next_ < decrypted_ + FETCHES_IN_FLIGHT);
        });
        if (stopping_ || failed_ || next_ >= count_) return;
        i = next_++;
      }
      ChunkSlot slot;
      slot.guard = chunk_locks().acquire(file_id_ + "_" + std::to_string(i));
      slot.temporary = temporary_path(chunk_dir_ / encrypted_chunk_name(file_id_, i));
      auto url = presigned_get(ctx_, store_, object_key_ + "/" + std::to_string(i));
      Result<void> fetched = url ? fetch_object(*url, slot.temporary) : Result<void>(url.error());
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
  const std::string file_id_;
  const std::string object_key_;
  const std::filesystem::path chunk_dir_;
  const std::uint64_t count_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ChunkSlot> slots_;
  std::uint64_t next_ = 0;
  std::uint64_t decrypted_ = 0;
  bool failed_ = false;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

AppError io_error(std::string_view what) { return AppError::io(std::string(what) + ": " + std::strerror(errno)); }

bool is_current(const std::filesystem::path& path, std::uint64_t size, std::uint64_t mtime) {
  std::error_code ec;
  const auto length = std::filesystem::file_size(path, ec);
  return !ec && length == size && check_file_exists(path, mtime);
}

Result<void> fetch_into(AppContext& ctx, const FileInfo& info, const FileMeta& meta, DownloadProgress& progress,
                        std::FILE* destination, const std::atomic<bool>* cancelled) {
  const std::uint64_t size = static_cast<std::uint64_t>(*info.size);
  const std::uint64_t chunk_len = *meta.chunk_len;
  const std::uint64_t count = size / chunk_len + (size % chunk_len != 0 ? 1 : 0);
  auto store = open_store(ctx, *info.store_id);
  if (!store) return store.error();
  auto chunk_dir = chunk_folder(ctx, *info.id);
  if (!chunk_dir) return chunk_dir.error();
  std::error_code ec;
  std::filesystem::create_directories(*chunk_dir, ec);

  ChunkFetcher fetcher(ctx, *store, *info.id, *info.object_key, *chunk_dir, count);
  for (std::uint64_t i = 0; i < count; ++i) {
    if ((cancelled != nullptr && cancelled->load()) || runtime::process_stop().stop_requested()) {
      return AppError(AppErrorKind::DownloadTaskNotExistsError);
    }
    ChunkSlot& slot = fetcher.wait(i);
    if (slot.error) return *slot.error;
    if (auto opened = decrypt_chunk_file(ctx, destination, slot.temporary, meta, {.index = i}, progress); !opened) {
      return opened.error();
    }
    if (auto moved = move_into_place(slot.temporary, *chunk_dir / encrypted_chunk_name(*info.id, i)); !moved) {
      return moved.error();
    }
    fetcher.finished(i);
  }
  return {};
}

}  // namespace

Result<void> download_file(AppContext& ctx, const std::string& task_id, const std::string& file_id,
                           const std::string& dst_path, const std::optional<std::string>& dst_name,
                           const std::atomic<bool>* cancelled) {
  const log::Span span(TARGET, "download_file",
                       {{"task_id", task_id}, {"file_id", file_id}, {"dst_path", dst_path},
                        {"dst_name", dst_name ? "Some(" + *dst_name + ")" : std::string("None")}});
  if (auto ok = check_path_id(file_id); !ok) return ok.error();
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
  // Rows from a sync peer carry whatever it sent: refuse what the fetch cannot work with.
  if (!row.id || !row.size || *row.size < 0 || !row.mtime || !row.store_id || !row.object_key ||
      !(*meta)->chunk_len || *(*meta)->chunk_len == 0 || !check_path_id(*row.object_key)) {
    return AppError(AppErrorKind::InvalidParameter);
  }

  Result<std::filesystem::path> destination =
      dst_name ? (check_path_id(*dst_name) ? Result<std::filesystem::path>(std::filesystem::path(dst_path) / *dst_name)
                                           : Result<std::filesystem::path>(AppError(AppErrorKind::InvalidParameter)))
               : catalog_path_below(ctx, dst_path, file_id);
  if (!destination) return destination.error();
  log::debug(TARGET, "full dst path:{}", destination->string());
  if (is_current(*destination, static_cast<std::uint64_t>(*row.size), *row.mtime)) {
    log::debug(TARGET, "file exists {} {}", destination->string(), file_id);
    return {};
  }
  log::debug(TARGET, "file not exists {} {}", destination->string(), file_id);

  std::error_code ec;
  std::filesystem::create_directories(destination->parent_path(), ec);
  const std::filesystem::path temporary = temporary_path(*destination);
  std::unique_ptr<std::FILE, FileCloser> out(std::fopen(temporary.c_str(), "wb"));
  if (!out) return io_error("create destination");
  std::setvbuf(out.get(), nullptr, _IOFBF, DESTINATION_BUFFER);

  DownloadProgress progress{.task_id = task_id, .total = static_cast<std::uint64_t>(*row.size), .in_place = false};
  Result<void> fetched = fetch_into(ctx, row, **meta, progress, out.get(), cancelled);
  const bool flushed = std::fflush(out.get()) == 0;
  out.reset();
  if (fetched && !flushed) fetched = io_error("write destination");
  if (fetched) fetched = move_into_place(temporary, *destination);
  if (!fetched) {
    remove_quietly(temporary);
    return fetched;
  }
  progress.in_place = true;
  (void)flush_download_progress(ctx, progress);
  return {};
}

}  // namespace orvel_depot_lib::gfile
