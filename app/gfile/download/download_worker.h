// The download channel and its two workers, and the registry of running downloads.
//
// A context's first queued task starts its DownloadQueue: DOWNLOAD_WORKERS threads that take task ids off the
// queue one at a time, in the order sent, run download_file for the task's row and record the outcome (1, or
// 8 with the error's message key). Meanwhile its head-start threads fetch the first chunks of the tasks still
// queued, earliest first, whenever one is queued or a buffer is free again (head_start.h); a download takes
// what was fetched for it (fetched_ahead.h) and fetches the rest itself. The queue belongs to its context
// (AppContext::download_workers) and ends with it, or earlier through stop_download_workers: running
// downloads stop before their next chunk, head starts are cut off, the threads are joined, and a task stopped
// that way keeps its status, so a later run takes it up again. The threads also end when the process stop is
// raised. A running download can be stopped through cancel_download (the task's row was removed), and so can
// a queued task's head start. A head start that is stopped leaves no temporary, only chunk files that opened
// whole.
//
// Thread-safe: any thread may send, cancel and stop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/catalog/context.h"

namespace orvel_depot_lib::gfile {

inline constexpr std::size_t DOWNLOAD_WORKERS = 2;
// Head starts: while the workers write their files, the first HEAD_START_CHUNKS chunks of the tasks
// still queued are fetched, HEAD_START_FETCHES at once, into at most HEAD_START_BUFFERS chunk buffers in
// all. A folder of small files would otherwise keep no more GETs in flight than the chunks of its two
// files at a time, and each file would wait for its first byte only once its turn came.
inline constexpr std::size_t HEAD_START_FETCHES = 6;
inline constexpr std::uint64_t HEAD_START_CHUNKS = 2;
inline constexpr std::size_t HEAD_START_BUFFERS = 12;

// Queues a task id for the workers of `ctx`, starting them on the first call. Never blocks. Once the
// process stop is raised nothing is queued: the task stays waiting for the next run.
void send_download_task(AppContext& ctx, std::string task_id);

// Asks the running download of `task_id`, if any, to stop before its next chunk; a queued one is dropped
// from the queue, its head start cut off.
void cancel_download(AppContext& ctx, std::string_view task_id);

// Stops the workers of `ctx` and waits for them (running downloads end before their next chunk).
void stop_download_workers(AppContext& ctx);

// Runs one task as a worker does (exposed for tests): reads the row, downloads, records the outcome.
void run_download_task(AppContext& ctx, const std::string& task_id);

}  // namespace orvel_depot_lib::gfile
