// FetchedAhead: chunks of queued downloads that were fetched before a worker took their task (the head
// starts of download_worker.h), kept in memory, opened, until the download of their file takes them.
//
// A head start fetches a chunk exactly as a download does (chunk_fetch.h): under the chunk's lock, its
// chunk file put in place once it opened whole. It keeps the plain bytes here, still under that lock,
// under a description of the chunk as the catalog gave it then; a download asks for the chunk under the
// same lock, so it either finds the kept bytes or fetches the chunk itself, never both at once. Only a
// download whose rows describe the chunk the same way (same chunk file, store, object key, file size,
// chunk and segment lengths and nonce) takes the bytes; a changed row fetches afresh.
//
// Each kept chunk belongs to an owner (the queue's entry of its task), which drops what was not taken
// once its task has ended, so nothing is kept for longer than its task lives. The queue bounds how many
// chunks its head starts keep.
//
// Thread-safe; fetched_ahead() is the process-wide store, never destroyed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/gfile/direct_io.h"
#include "app/gfile/object_storage/store_client.h"
#include "app/serial/file_rows.h"

namespace orvel_depot_lib::gfile {

// What the catalog says of one chunk, as far as its bytes depend on it.
struct AheadChunk {
  std::string chunk_file;
  std::string endpoint;
  std::string bucket_name;
  std::string object_key;  // the file's
  std::uint64_t size = 0;  // the file's
  std::optional<std::uint64_t> chunk_len;
  std::optional<std::uint64_t> buffer_len;
  std::optional<std::string> nonce;
  bool operator==(const AheadChunk&) const = default;
};

// The description of the chunk whose chunk file is `chunk_file`.
AheadChunk describe_ahead_chunk(const std::filesystem::path& chunk_file, const StoreAccess& store,
                                const serial::FileMeta& meta, std::string_view object_key, std::uint64_t size);

class FetchedAhead {
 public:
  // Keeps the plain bytes of `chunk` for `owner`, in place of any kept before for the same chunk file.
  void keep(const void* owner, AheadChunk chunk, AlignedBuffer plain);
  // The plain bytes kept for `chunk`, which are no longer kept; none when none are kept for that
  // description.
  std::optional<AlignedBuffer> take(const AheadChunk& chunk);
  // Forgets what `owner` kept and was not taken.
  void drop(const void* owner);

 private:
  struct Kept {
    const void* owner;
    AheadChunk chunk;
    AlignedBuffer plain;
  };
  std::mutex mutex_;
  std::map<std::string, Kept, std::less<>> kept_;  // by chunk file
};

// The process-wide store.
FetchedAhead& fetched_ahead();

}  // namespace orvel_depot_lib::gfile
