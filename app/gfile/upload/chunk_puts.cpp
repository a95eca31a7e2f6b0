/*
 * Runs chunk PUTs as jobs in a queue that a small set of threads drains. The uploading thread
 * takes a buffer with spare(), seals into it, asks wait_for_room() and hands the chunk to start();
 * put() returns the buffer to spare_ whether the PUT succeeded or failed. One mutex guards the
 * queue, counters, buffers and failure, and both sides wait on one condition variable.
 */
#include "app/gfile/upload/chunk_puts.h"

#include <algorithm>
#include <filesystem>

#include "platform/http/http_client.h"

namespace orvel_depot_lib::gfile {

ChunkPuts::ChunkPuts(AppContext& ctx, const FileUploadParameter& param, const ProgressSink& progress,
                     std::size_t in_flight, std::function<bool()> keep_going)
    : ctx_(ctx),
      param_(param),
      progress_(progress),
      in_flight_(std::max<std::size_t>(1, in_flight)),
      keep_going_(std::move(keep_going)) {}

ChunkPuts::~ChunkPuts() {
  (void)finish();
  {
    // Set under the mutex, so a thread about to wait in run() cannot miss the wake-up.
    const std::lock_guard lock(mutex_);
    quitting_ = true;
  }
  changed_.notify_all();
  for (auto& t : threads_) t.join();
}

AlignedBuffer ChunkPuts::spare() {
  const std::lock_guard lock(mutex_);
  if (spare_.empty()) return {};
  AlignedBuffer buffer = std::move(spare_.back());
  spare_.pop_back();
  return buffer;
}

bool ChunkPuts::wait_for_room() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return failure_ || running_ < in_flight_; });
  return !failure_;
}

void ChunkPuts::start(SealedChunk chunk, AlignedBuffer sealed) {
  {
    const std::lock_guard lock(mutex_);
    queued_.push_back({std::move(chunk), std::move(sealed)});
    // Counted while still queued, so finish() cannot see 0 before a thread has taken the job.
    ++running_;
    // A thread per PUT in flight at most; one that finished its PUT takes the next.
    if (idle_threads_ == 0 && threads_.size() < in_flight_) threads_.emplace_back([this] { run(); });
  }
  changed_.notify_all();
}

Result<void> ChunkPuts::finish() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return running_ == 0; });
  // failure_ is never cleared: a repeated finish() reports it again.
  if (failure_) return *failure_;
  return {};
}

void ChunkPuts::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_threads_;
    changed_.wait(lock, [&] { return quitting_ || !queued_.empty(); });
    --idle_threads_;
    if (quitting_ && queued_.empty()) return;
    Put job = std::move(queued_.front());
    queued_.erase(queued_.begin());
    // Unlocked during the network call, or the PUTs would run one by one.
    lock.unlock();
    put(job);
    lock.lock();
  }
}

void ChunkPuts::put(Put& job) {
  const http::StopScope stop([this] { return keep_going_ && !keep_going_(); });
  auto stored = put_chunk(ctx_, param_, job.chunk, job.sealed.view(), progress_);
  // A chunk file whose PUT failed or was cut off is of no use: only put chunks keep theirs.
  if (!stored) {
    std::error_code ec;
    std::filesystem::remove(job.chunk.path, ec);
  }
  {
    const std::lock_guard lock(mutex_);
    // If chunk 5 fails, then 3, then 4, the error of 3 is kept.
    if (!stored && (!failed_index_ || job.chunk.index < *failed_index_)) {
      failed_index_ = job.chunk.index;
      failure_ = stored.error();
    }
    spare_.push_back(std::move(job.sealed));
    --running_;
  }
  // Idle PUT threads wait here too; waking just one could leave the uploading thread asleep.
  changed_.notify_all();
}

}  // namespace orvel_depot_lib::gfile
