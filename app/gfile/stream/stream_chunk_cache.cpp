/*
 * Turns a request for one chunk into the path of a plain file on disk, doing as little work as the
 * cache allows. A current plain file is returned at once, without a lock; otherwise the request
 * registers as a transfer of the file, takes the chunk's lock, looks again and then has the chunk
 * fetched, decrypted and renamed into place. The encrypted and the plain file sit side by side in
 * the file's chunk folder, and both are judged against the row's mtime.
 */
#include "app/gfile/stream/stream_chunk_cache.h"

#include <memory>

#include "app/gfile/download/chunk_bounds.h"
#include "app/gfile/download/chunk_decrypt.h"
#include "app/gfile/download/local_paths.h"
#include "app/gfile/download/object_fetch.h"
#include "app/gfile/transfer/catalog_transfer.h"
#include "platform/http/http_client.h"
#include "platform/log/log.h"

namespace orvel_depot_lib::gfile {
namespace {

constexpr std::string_view TARGET = "orvel_depot_lib::gfile::download";

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

Result<void> build_chunk(AppContext& ctx, const serial::FileInfo& info, const serial::FileMeta& meta,
                         const StoreAccess& store, std::uint64_t index, std::uint64_t plain_len,
                         const std::filesystem::path& encrypted, const std::filesystem::path& decrypted) {
  log::debug(TARGET, "s3_store");
  const bool have_encrypted = check_file_exists(encrypted, *info.mtime);
  // With a current encrypted file this is the cache file itself, read in place; otherwise it is a
  // temporary that gets its real name once it has decrypted.
  const std::filesystem::path fetched = have_encrypted ? encrypted : temporary_path(encrypted);
  const std::filesystem::path plain = temporary_path(decrypted);
  // The steps run in a lambda so that each early return inside it reaches the one cleanup below.
  auto result = [&]() -> Result<void> {
    if (!have_encrypted) {
      const std::uint64_t limit = chunk_object_limit(plain_len, *meta.buffer_len);
      if (auto got = fetch_with_attempts(ctx, store, *info.object_key + "/" + std::to_string(index),
                                         [&](const std::string& url) { return fetch_object(url, fetched, limit); });
          !got) {
        return got.error();
      }
    }
    log::debug(TARGET, "create enc file done");
    std::unique_ptr<std::FILE, FileCloser> out(std::fopen(plain.c_str(), "wb"));
    if (!out) return AppError::io("create decrypted chunk");
    DownloadProgress progress{.task_id = std::string(NO_TASK_ID), .total = static_cast<std::uint64_t>(*info.size)};
    if (auto opened = decrypt_chunk_file(ctx, out.get(), fetched, meta,
                                         {.index = index, .plain_len = plain_len}, progress);
        !opened) {
      return opened.error();
    }
    // Flushed by hand because the closer ignores what fclose returns: a full disk has to show
    // here, before the file gets its name.
    if (std::fflush(out.get()) != 0) return AppError::io("write decrypted chunk");
    out.reset();
    // Renamed before the plain file: should the second rename fail, the encrypted chunk keeps its
    // name and a later request can skip the fetch.
    if (!have_encrypted) {
      if (auto moved = move_into_place(fetched, encrypted); !moved) return moved.error();
    }
    return move_into_place(plain, decrypted);
  }();
  if (!result) {
    // An encrypted chunk that does not open is not current either: it goes with the temporaries.
    remove_quietly(fetched);
    remove_quietly(plain);
  }
  return result;
}

}  // namespace

Result<std::string> get_stream_chunk_file(AppContext& ctx, const serial::FileInfo& info,
                                          const serial::FileMeta& meta, const StoreAccess& store,
                                          std::uint64_t index) {
  // The optionals are tested before anything dereferences them, which is why the check of the
  // object key comes last.
  if (!info.id || !info.object_key || !info.mtime || !info.size || *info.size < 0 || !check_path_id(*info.object_key)) {
    return AppError(AppErrorKind::InvalidParameter);
  }
  const auto plain_len =
      chunk_plain_len(static_cast<std::uint64_t>(*info.size), meta.chunk_len.value_or(0), index);
  if (!plain_len) return AppError(AppErrorKind::InvalidParameter);
  auto dir = chunk_folder(ctx, *info.id);
  if (!dir) return dir.error();
  const std::filesystem::path decrypted = *dir / decrypted_chunk_name(*info.id, index);
  const std::filesystem::path encrypted = *dir / encrypted_chunk_name(*info.id, index);
  log::debug(TARGET, "decrypt_file_path:{}", decrypted.string());
  // This look needs no lock, since a plain file appears under this name by the rename of a
  // finished temporary.
  if (check_file_exists(decrypted, *info.mtime)) return decrypted.string();

  // Entered before the file's folder is made: a stream that outlives a deletion of its file writes
  // nothing into the emptied cache.
  auto transfer = enter_catalog_transfer(ctx, *info.id);
  if (!transfer) return transfer.error();
  // A deletion of the file cuts the fetch off.
  const http::StopScope stop([&] { return transfer->stop_requested(); });

  // Chunk 3 of file f1 locks "f1_3", so requests for other chunks of that file do not wait here.
  const NamedLocks::Guard guard = chunk_locks().acquire(*info.id + "_" + std::to_string(index));
  // Built by the request that held the lock before this one.
  if (check_file_exists(decrypted, *info.mtime)) return decrypted.string();
  // The body's bound needs the segment length: a row that cannot open any chunk fetches nothing.
  if (auto usable = check_chunk_meta(meta); !usable) return usable.error();
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (auto built = build_chunk(ctx, info, meta, store, index, *plain_len, encrypted, decrypted); !built) {
    return built.error();
  }
  log::debug(TARGET, "create decrypt file done");
  return decrypted.string();
}

}  // namespace orvel_depot_lib::gfile
