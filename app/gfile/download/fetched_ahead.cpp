/*
 * Keeps opened chunks in one map keyed by chunk file path, each with its owner and full
 * description. One mutex covers every access, and bytes leave by being moved out in take or erased
 * in drop.
 */
#include "app/gfile/download/fetched_ahead.h"

#include <utility>

namespace orvel_depot_lib::gfile {

AheadChunk describe_ahead_chunk(const std::filesystem::path& chunk_file, const StoreAccess& store,
                                const serial::FileMeta& meta, std::string_view object_key, std::uint64_t size) {
  return {.chunk_file = chunk_file.string(),
          .endpoint = store.endpoint,
          .bucket_name = store.bucket_name,
          .object_key = std::string(object_key),
          .size = size,
          .chunk_len = meta.chunk_len,
          .buffer_len = meta.buffer_len,
          .nonce = meta.nonce};
}

void FetchedAhead::keep(const void* owner, AheadChunk chunk, AlignedBuffer plain) {
  // Copied first because the same call below moves `chunk` into the value.
  std::string at = chunk.chunk_file;
  const std::lock_guard lock(mutex_);
  kept_.insert_or_assign(std::move(at), Kept{.owner = owner, .chunk = std::move(chunk), .plain = std::move(plain)});
}

std::optional<AlignedBuffer> FetchedAhead::take(const AheadChunk& chunk) {
  const std::lock_guard lock(mutex_);
  const auto it = kept_.find(chunk.chunk_file);
  // A description that differs leaves the entry where it is, until a later keep replaces it or its
  // owner drops it.
  if (it == kept_.end() || !(it->second.chunk == chunk)) return std::nullopt;
  AlignedBuffer plain = std::move(it->second.plain);
  kept_.erase(it);
  return plain;
}

void FetchedAhead::drop(const void* owner) {
  const std::lock_guard lock(mutex_);
  std::erase_if(kept_, [owner](const auto& entry) { return entry.second.owner == owner; });
}

FetchedAhead& fetched_ahead() {
  static FetchedAhead* const store = new FetchedAhead();
  return *store;
}

}  // namespace orvel_depot_lib::gfile
