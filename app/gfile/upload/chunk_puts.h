// ChunkPuts: the PUTs of one upload's chunk objects, several in flight at once on threads of its own,
// while the uploading thread seals the chunks that follow.
//
// Over a link with a long round trip or a per-connection rate cap one PUT at a time runs at one
// connection's rate; several in flight add up. The chunks still go out as the sealing made them: each
// PUT sends the sealed buffer it was handed, so the objects are the ones a PUT at a time stores, whatever
// order the PUTs end in.
//
// At most `in_flight` PUTs run at once and each holds one sealed buffer; one more buffer is always free
// for the chunk being sealed, so an upload holds in_flight + 1 sealed chunks, never more. The first failed
// PUT (by chunk index, when several fail) is the outcome: no PUT starts after a failure has been seen, and
// the PUTs already in flight run to their end. Once `keep_going` says no, the PUTs in flight are cut off
// and no attempt of theirs starts again (http::StopScope). finish(), and the destructor, return only
// once no PUT of this upload is in flight any more, so a caller that stops the upload (a cancellation, a
// deletion, a quit) knows nothing of it reaches the store afterwards.
//
// One thread (the uploading one) calls every member; the PUT threads only report progress to the sink,
// which must take calls from several threads at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/catalog/context.h"
#include "app/error.h"
#include "app/gfile/direct_io.h"
#include "app/gfile/object_storage/object_operations.h"
#include "app/gfile/upload/chunk_writer.h"
#include "app/gfile/upload/upload_parameter.h"

namespace orvel_depot_lib::gfile {

class ChunkPuts {
 public:
  // `in_flight` of 0 is taken as 1: one PUT at a time, the next chunk sealed while it runs. An empty
  // `keep_going` never stops the PUTs.
  ChunkPuts(AppContext& ctx, const FileUploadParameter& param, const ProgressSink& progress,
            std::size_t in_flight, std::function<bool()> keep_going = {});
  // Waits for the PUTs in flight, then ends the threads.
  ~ChunkPuts();
  ChunkPuts(const ChunkPuts&) = delete;
  ChunkPuts& operator=(const ChunkPuts&) = delete;

  // A sealed buffer no PUT holds, for the next chunk to be sealed into (its capacity kept from earlier
  // chunks). Never waits: a free one exists whenever no chunk is between this call and start().
  AlignedBuffer spare();
  // Waits until a PUT may start (fewer than in_flight run); false once a PUT has failed.
  bool wait_for_room();
  // Starts the PUT of `chunk`, whose sealed bytes are `sealed`; wait_for_room() must have said yes.
  void start(SealedChunk chunk, AlignedBuffer sealed);
  // Waits until no PUT is in flight; the first failed chunk's error, if any.
  Result<void> finish();

 private:
  struct Put {
    SealedChunk chunk;
    AlignedBuffer sealed;
  };
  void run();
  void put(Put& job);

  AppContext& ctx_;
  const FileUploadParameter& param_;
  const ProgressSink& progress_;
  const std::size_t in_flight_;
  const std::function<bool()> keep_going_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Put> queued_;           // started, not yet taken by a thread
  std::vector<AlignedBuffer> spare_;  // sealed buffers no PUT holds
  std::size_t running_ = 0;           // queued or being put
  std::size_t idle_threads_ = 0;
  std::optional<std::int64_t> failed_index_;
  std::optional<AppError> failure_;
  bool quitting_ = false;
  std::vector<std::thread> threads_;  // made as PUTs need them, up to in_flight
};

}  // namespace orvel_depot_lib::gfile
