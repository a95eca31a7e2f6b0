// The download channel and its two workers, and the registry of running downloads.
//
// A context's first queued task starts its DownloadQueue: DOWNLOAD_WORKERS threads that take task ids off
// the channel one at a time, run download_file for the task's row and record the outcome (1, or 8 with
// the error's message key). The queue belongs to its context (AppContext::download_workers) and ends
// with it, or earlier through stop_download_workers: running downloads stop before their next chunk,
// the workers are joined, and a task stopped that way keeps its status, so a later run takes it up
// again. Workers also end when the process stop is raised. A running download can be stopped through
// cancel_download (the task's row was removed).
//
// Thread-safe: any thread may send, cancel and stop.
#pragma once

#include <string>
#include <string_view>

#include "app/catalog/context.h"

namespace orvel_depot_lib::gfile {

inline constexpr std::size_t DOWNLOAD_WORKERS = 2;

// Queues a task id for the workers of `ctx`, starting them on the first call. Never blocks. Once the
// process stop is raised nothing is queued: the task stays waiting for the next run.
void send_download_task(AppContext& ctx, std::string task_id);

// Asks the running download of `task_id`, if any, to stop before its next chunk.
void cancel_download(AppContext& ctx, std::string_view task_id);

// Stops the workers of `ctx` and waits for them (running downloads end before their next chunk).
void stop_download_workers(AppContext& ctx);

// Runs one task as a worker does (exposed for tests): reads the row, downloads, records the outcome.
void run_download_task(AppContext& ctx, const std::string& task_id);

}  // namespace orvel_depot_lib::gfile
