// fetch_chunk: one chunk object of a file through a presigned GET, opened segment by segment as it
// arrives into memory, and written as its encrypted chunk file "<id>_<i>.enc" as it arrives.
//
// The chunk file goes to a temporary beside its final name, written in whole blocks past the page cache
// (direct_io.h) while the body arrives, and takes its final name only after a 2xx answer, a complete body
// (never longer than the chunk's sealed length, chunk_bounds.h) and a good opening. No fetch holds a
// whole sealed chunk: only the bytes of the segment being opened and those not yet written out. The
// caller holds the chunk's lock (object_fetch.h) for the whole call and removes the temporary when the
// call fails.
//
// Blocking; safe from any thread. The caller's StopScope (http_client.h) cuts its GET off.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "app/catalog/context.h"
#include "app/error.h"
#include "app/gfile/direct_io.h"
#include "app/gfile/object_storage/store_client.h"
#include "app/serial/file_rows.h"

namespace orvel_depot_lib::gfile {

// One chunk of a file as its fetch sees it.
struct ChunkToFetch {
  const StoreAccess& store;
  const serial::FileMeta& meta;  // usable for opening (check_chunk_meta)
  std::string object_key;        // the chunk's own: the file's object key, "/" and the index
  std::uint64_t index = 0;
  std::uint64_t plain_len = 0;   // what the catalog says the chunk opens to
  std::uint64_t body_limit = 0;  // the sealed length of that
  std::filesystem::path chunk_file;
  std::filesystem::path temporary;  // temporary_path(chunk_file)
};

// Whether the rows carry what the fetch of the file's chunks works with: rows from a sync peer carry
// whatever it sent.
bool rows_fetchable(const serial::FileInfo& info, const serial::FileMeta& meta);

// Fetches `chunk`, its plain bytes into `plain` (its contents replaced), and puts its chunk file in
// place. `staging` (reused from call to call) holds the sealed bytes on their way to the chunk file. The
// errors of the fetch (fetch_with_attempts), of the opening, and IOError when memory runs out or the
// chunk file cannot be written.
Result<void> fetch_chunk(AppContext& ctx, const ChunkToFetch& chunk, AlignedBuffer& staging, AlignedBuffer& plain);

}  // namespace orvel_depot_lib::gfile
