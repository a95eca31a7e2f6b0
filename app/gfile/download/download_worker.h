// The download channel and its two workers, and the registry of running downloads.
//
// The first send starts both workers; each takes task ids off the channel one at a time, runs
// download_file for the task's row and records the outcome (1, or 8 with the error's message key).
// Workers sleep on the process stop signal and end when it is raised. A running download can be
// stopped through cancel_download (the task's row was removed).
//
// Thread-safe: any thread may send and cancel.
#pragma once

#include <string>
#include <string_view>

#include "app/catalog/context.h"

namespace orvel_depot_lib::gfile {

inline constexpr std::size_t DOWNLOAD_WORKERS = 2;

// Queues a task id for the workers of `ctx`, starting them on the first call. Never blocks.
void send_download_task(AppContext& ctx, std::string task_id);

// Asks the running download of `task_id`, if any, to stop before its next chunk.
void cancel_download(std::string_view task_id);

// Runs one task as a worker does (exposed for tests): reads the row, downloads, records the outcome.
void run_download_task(AppContext& ctx, const std::string& task_id);

}  // namespace orvel_depot_lib::gfile
