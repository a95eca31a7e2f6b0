// download_file: one catalog file back from its store, decrypted into a local file.
//
// The destination is `dst_path` joined with `dst_name`, or, without one, with the file's folder path
// in the catalog (each name mapped to one safe path component; the result must stay inside
// `dst_path`). A destination of the file's size modified after the row's mtime is current and left
// alone. Otherwise every chunk object is fetched through a presigned GET and decrypted into memory
// segment by segment as it arrives, written as it arrives to its encrypted chunk file
// "download/<id>/<id>_<i>.enc" under a temporary name that takes the final one once the chunk decrypted
// whole, and its plain bytes are written, strictly in chunk
// order, into a temporary file beside the destination, which takes the destination's name only once
// every chunk has arrived whole with a 2xx answer and decrypted. Several chunk GETs of one file are in
// flight at once (`fetches_in_flight`, FETCHES_IN_FLIGHT unless asked otherwise, a few chunks ahead of
// the writing; 1 fetches one chunk after another), each chunk fetched
// under its (file, chunk) lock, and its chunk file written and moved into place by the fetch that brought
// it, so that the writing of the destination waits for nothing but the chunks and its own writes. A
// chunk that a head start of the download queue has fetched that way already, for rows that still
// describe it the same, is taken as it was kept (fetched_ahead.h) instead of being fetched again.
// Chunk files and the destination are written past the page cache (direct_io.h). A
// chunk object longer than the sealed length of the plain length the row gives it, or one that opens
// to another length, is refused (chunk_bounds.h). On any failure every temporary is removed and the
// destination keeps what it held before.
//
// Progress goes to the task row `task_id` ("0": none) as download_progress.h says, from a
// TaskProgressWriter's thread. A set `cancelled`
// flag, or a deletion of the file for good (running_transfers.h, under which the call is registered),
// ends the call before its next chunk with DownloadTaskNotExistsError: no further GET starts, and the
// call returns only once none of its GETs is in flight any more and its temporaries are removed. A call
// made while the file is being deleted fails at once with FileNotExists.
//
// Blocking; runs on the caller's thread plus its fetch threads. Any number of calls may run at once.
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "app/catalog/context.h"
#include "app/error.h"

namespace orvel_depot_lib::gfile {

// Enough GETs at once for a link of a few tens of milliseconds' round trip and a per-connection rate
// cap: each chunk costs its connection a round trip and the store's queueing before its first byte.
// Measured against 8 and 16: 12 gained a third on a link of 20 ms with a cap per connection and a
// fifth on one of 60 ms, lost nothing on a local link, and kept the processor time per byte within 6 %;
// 16 gained more on the first but cost an eighth more processor time on the local link. Each GET in
// flight holds the plain buffer of its chunk and a small staging buffer of sealed bytes, so resident
// memory grows with the count.
inline constexpr std::size_t FETCHES_IN_FLIGHT = 12;

// Errors, each ending the call: Db, FileNotExists ("file <id> not exists" logged), FileMetaNotExists,
// the folder path's errors, InvalidParameter for a destination outside `dst_path` or an unusable row,
// IOError, StoreNotExistsError, the store client's and presigning errors, ReqwestError,
// DownloadFileGetObjectFailed, DecryptChunkError.
Result<void> download_file(AppContext& ctx, const std::string& task_id, const std::string& file_id,
                           const std::string& dst_path, const std::optional<std::string>& dst_name,
                           const std::atomic<bool>* cancelled = nullptr,
                           std::size_t fetches_in_flight = FETCHES_IN_FLIGHT);

}  // namespace orvel_depot_lib::gfile
