/*
 * Brings a file's thumbnail to the local disk. download_file_thumbnail checks the rows and returns
 * early when there is nothing to do, and fetch_thumbnail then downloads, decrypts and publishes.
 * The encrypted object and the plain picture each get a temporary of their own, and a lock per
 * thumbnail key covers the work from the second age check to the cleanup.
 */
#include "app/gfile/download/thumbnail_download.h"

#include <memory>

#include "app/gfile/download/chunk_bounds.h"
#include "app/gfile/download/chunk_decrypt.h"
#include "app/gfile/download/local_paths.h"
#include "app/gfile/download/object_fetch.h"
#include "app/gfile/store_access.h"
#include "app/gfile/transfer/catalog_transfer.h"
#include "platform/http/http_client.h"
#include "platform/log/log.h"
#include "platform/log/span.h"

namespace orvel_depot_lib::gfile {
namespace {

constexpr std::string_view TARGET = "orvel_depot_lib::gfile::download";

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Dereferences the optional fields of both rows untested, so download_file_thumbnail must have
// checked them first.
Result<void> fetch_thumbnail(AppContext& ctx, const std::filesystem::path& target,
                             const serial::FileInfo& info, const serial::FileMeta& meta,
                             std::uint64_t limit) {
  const std::string& key = *meta.thumb_file_key;
  // Entered before anything is made.
  auto transfer = enter_catalog_transfer(ctx, *info.id);
  if (!transfer) return transfer.error();
  // A deletion of the file cuts the fetch off.
  const http::StopScope stop([&] { return transfer->stop_requested(); });
  auto store = open_catalog_store(ctx, *info.store_id);
  if (!store) return store.error();
  auto chunk_dir = chunk_folder(ctx, key);
  if (!chunk_dir) return chunk_dir.error();
  std::error_code ec;
  // The error code is not looked at: if a folder is still missing, creating the temporary in it
  // fails and reports that.
  std::filesystem::create_directories(*chunk_dir, ec);
  std::filesystem::create_directories(target.parent_path(), ec);

  // A thumbnail is a single chunk, hence index 0. The guard lives until the function returns, so
  // it also covers the moves and the removal of temporaries.
  const NamedLocks::Guard guard = chunk_locks().acquire(key + "_0");
  // Another call may have brought it while this one waited.
  if (check_file_exists(target, *info.mtime)) return {};
  const std::filesystem::path encrypted = *chunk_dir / encrypted_chunk_name(key, 0);
  // Named once, outside the attempts, so each attempt overwrites the same file and only one is
  // left to remove.
  const std::filesystem::path fetched = temporary_path(encrypted);
  const std::filesystem::path plain = temporary_path(target);
  // Each early return inside the lambda still passes through the cleanup after it.
  auto result = [&]() -> Result<void> {
    if (auto got = fetch_with_attempts(ctx, *store, key + "/0",
                                       [&](const std::string& url) { return fetch_object(url, fetched, limit); });
        !got) {
      return got.error();
    }
    std::unique_ptr<std::FILE, FileCloser> out(std::fopen(plain.c_str(), "wb"));
    if (!out) return AppError::io("create thumbnail");
    DownloadProgress progress{.task_id = std::string(NO_TASK_ID), .total = static_cast<std::uint64_t>(*info.size)};
    if (auto opened = decrypt_chunk_file(ctx, out.get(), fetched, meta, {.index = 0, .thumbnail = true}, progress);
        !opened) {
      return opened.error();
    }
    if (std::fflush(out.get()) != 0) return AppError::io("write thumbnail");
    out.reset();
    // The thumbnail moves last, since its age is what marks the work as done; if this first move
    // fails, the next call fetches again.
    if (auto moved = move_into_place(fetched, encrypted); !moved) return moved.error();
    return move_into_place(plain, target);
  }();
  if (!result) {
    // When only the second move failed, this name is already gone, which remove_quietly ignores.
    remove_quietly(fetched);
    remove_quietly(plain);
  }
  return result;
}

}  // namespace

Result<void> download_file_thumbnail(AppContext& ctx, const std::string& dst_path, const serial::FileInfo& info,
                                     const serial::FileMeta& meta) {
  const log::Span span(TARGET, "download_file_thumbnail",
                       {{"dst_path", dst_path}, {"file_info", info.id.value_or("")}, {"file_meta", meta.id.value_or("")}});
  if (!meta.thumb_file_key) return {};
  const std::string& key = *meta.thumb_file_key;
  // The key becomes the last component of the target path below, so it is checked before it is
  // joined.
  if (auto ok = check_path_id(key); !ok) return ok.error();
  const auto limit = thumbnail_object_limit(meta);
  // A negative size is refused because it is later cast to unsigned, where -1 would become
  // 18446744073709551615.
  if (!info.id || !info.store_id || !info.size || *info.size < 0 || !info.mtime || !limit) {
    return AppError(AppErrorKind::InvalidParameter);
  }
  const std::filesystem::path target = std::filesystem::path(dst_path) / key;
  log::debug(TARGET, "full thumb dst path:{}", target.string());
  // A first look without the lock, so a current thumbnail costs neither waiting nor store access.
  if (check_file_exists(target, *info.mtime)) {
    log::debug(TARGET, "file exists {} {}", target.string(), key);
    return {};
  }
  log::debug(TARGET, "file not exists {} {}", target.string(), key);
  return fetch_thumbnail(ctx, target, info, meta, *limit);
}

}  // namespace orvel_depot_lib::gfile
