// fetch_ahead: one of the first chunks of a queued download task's file, fetched before a worker takes
// the task, so that a folder's next files are on their way while two files at a time are written.
//
// The chunk is fetched as a download fetches it (chunk_fetch.h): under a Transfer of its file
// (running_transfers.h), entered before the rows are read, so a deletion for good stops it and waits for
// it; under the chunk's lock; its chunk file put in place only once it opened whole, its temporary
// removed otherwise. Its plain bytes go to the caller's `keep` while the lock is still held, so that the
// download, which asks for the chunk under the same lock, finds them (fetched_ahead.h). Nothing is
// written to the task's row or destination. Failures are not the task's: its download fetches the chunk
// again and reports what it finds.
//
// Blocking; safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/catalog/context.h"
#include "app/gfile/direct_io.h"
#include "app/gfile/download/fetched_ahead.h"

namespace orvel_depot_lib::gfile {

struct AheadHooks {
  // False once the head start is to stop (its task removed, the workers stopping); asked often while
  // the GET runs, so it must be cheap.
  std::function<bool()> keep_going;
  // Asked once the chunk's lock is held: false when the chunk is no longer wanted ahead (a worker has
  // taken the task and its download fetches the chunk itself).
  std::function<bool()> wanted;
  // Takes the chunk's plain bytes, under the chunk's lock.
  std::function<void(AheadChunk, AlignedBuffer)> keep;
};

enum class AheadOutcome {
  Kept,     // the chunk went to `keep`
  PastEnd,  // the file has no such chunk, or none can be fetched ahead: later indexes need not be tried
  Skipped,  // not fetched (stopped, not wanted, task or rows gone, the fetch failed)
};

// Fetches chunk `index` of the file of task `task_id`, with `staging` as the buffer its sealed bytes pass
// through.
AheadOutcome fetch_ahead(AppContext& ctx, const std::string& task_id, std::uint64_t index, AlignedBuffer& staging,
                         const AheadHooks& hooks);

}  // namespace orvel_depot_lib::gfile
