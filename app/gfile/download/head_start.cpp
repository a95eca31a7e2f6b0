/*
 * Fetches a single chunk of a queued task in two steps. fetch_ahead reads the task row, enters the
 * Transfer, then reads the file's rows; fetch_from_rows works out the chunk, takes its lock,
 * fetches it and hands the plain bytes to `keep`. The outcome steers the queue: PastEnd lowers the
 * task's ahead_end to this index, while Skipped leaves later indexes to be tried.
 */
#include "app/gfile/download/head_start.h"

#include <system_error>

#include "app/gfile/download/chunk_bounds.h"
#include "app/gfile/download/chunk_decrypt.h"
#include "app/gfile/download/chunk_fetch.h"
#include "app/gfile/download/local_paths.h"
#include "app/gfile/download/object_fetch.h"
#include "app/gfile/store_access.h"
#include "app/gfile/tables/download_task_table.h"
#include "app/gfile/tables/file_info_table.h"
#include "app/gfile/tables/file_meta_table.h"
#include "app/gfile/transfer/running_transfers.h"
#include "platform/http/http_client.h"

namespace orvel_depot_lib::gfile {
namespace {

// The fetch of chunk `index` once the rows are read and the Transfer is held.
AheadOutcome fetch_from_rows(AppContext& ctx, const serial::FileInfo& row, const serial::FileMeta& meta,
                             std::uint64_t index, AlignedBuffer& staging, const AheadHooks& hooks,
                             const std::function<bool()>& keep_going) {
  // The optionals here are dereferenced without a check, so the rows must have passed
  // rows_fetchable first, as fetch_ahead sees to.
  const auto size = static_cast<std::uint64_t>(*row.size);
  const std::uint64_t chunk_len = *meta.chunk_len;
  const std::uint64_t count = chunks_holding_bytes(size, chunk_len);
  // For a file with one chunk, index 1 ends here, and the queue lowers ahead_end from 2 to 1.
  if (index >= count || !check_chunk_meta(meta)) return AheadOutcome::PastEnd;
  auto store = open_catalog_store(ctx, *row.store_id);
  if (!store) return AheadOutcome::PastEnd;
  auto chunk_dir = chunk_folder(ctx, *row.id);
  if (!chunk_dir) return AheadOutcome::PastEnd;
  std::error_code ec;
  std::filesystem::create_directories(*chunk_dir, ec);
  const auto chunk_file = *chunk_dir / encrypted_chunk_name(*row.id, index);

  // With id "f" and index 1 the lock is "f_1", the name the leftover removal derives from the
  // temporary, so it passes over a chunk being written.
  const NamedLocks::Guard guard = chunk_locks().acquire(*row.id + "_" + std::to_string(index));
  // Asked again because waiting for the lock can take long enough for a worker to take the task or
  // for a stop to arrive.
  if (!hooks.wanted() || !keep_going()) return AheadOutcome::Skipped;
  const http::StopScope stop([&keep_going] { return !keep_going(); });
  const std::uint64_t plain_len = chunk_plain_len(size, chunk_len, index).value_or(0);
  const ChunkToFetch chunk{.store = *store,
                           .meta = meta,
                           .object_key = *row.object_key + "/" + std::to_string(index),
                           .index = index,
                           .plain_len = plain_len,
                           .body_limit = chunk_object_limit(plain_len, meta.buffer_len.value_or(0)),
                           .chunk_file = chunk_file,
                           .temporary = temporary_path(chunk_file)};
  AlignedBuffer plain;
  if (!fetch_chunk(ctx, chunk, staging, plain)) {
    remove_quietly(chunk.temporary);
    return AheadOutcome::Skipped;
  }
  // The guard lives until the return, so the lock is still held here. The hook may decline the
  // bytes when the task has ended; Kept is returned even so, and the queue goes by its own flag.
  hooks.keep(describe_ahead_chunk(chunk_file, *store, meta, *row.object_key, size), std::move(plain));
  return AheadOutcome::Kept;
}

}  // namespace

AheadOutcome fetch_ahead(AppContext& ctx, const std::string& task_id, std::uint64_t index, AlignedBuffer& staging,
                         const AheadHooks& hooks) {
  auto task = FileDownloadTaskTable::select_by_id(ctx.db, task_id);
  if (!task || !*task || !(*task)->file_id || !check_path_id(*(*task)->file_id)) return AheadOutcome::PastEnd;
  const std::string file_id = *(*task)->file_id;
  // Entered before the file's rows are read, as every transfer of a file is.
  const Transfer transfer = running_transfers().enter(file_id);
  if (!transfer.entered()) return AheadOutcome::PastEnd;
  // Joins the queue's reasons to stop with the Transfer's; both are captured by reference and
  // outlive the fetch.
  const std::function<bool()> keep_going = [&] { return hooks.keep_going() && !transfer.stop_requested(); };
  if (!keep_going()) return AheadOutcome::Skipped;
  auto info = FileInfoTable::select_by_id(ctx.db, file_id);
  auto meta = FileMetaTable::select_by_file_id(ctx.db, file_id);
  if (!info || !*info || !meta || !*meta || !rows_fetchable(**info, **meta)) return AheadOutcome::PastEnd;
  return fetch_from_rows(ctx, **info, **meta, index, staging, hooks, keep_going);
}

}  // namespace orvel_depot_lib::gfile
