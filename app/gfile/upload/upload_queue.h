// UploadQueue: the upload task channel with its two upload workers, and the upload progress channel
// with its one progress receiver.
//
// Both channels and the three threads start together on the first use (the first queued task or
// progress report), never before. A worker takes one task id at a time and handles it to its end;
// any failure of one task is recorded by the task handling and never ends a worker. The receiver adds
// every (task id, bytes) report to the process-wide transfer progress map, in channel order. Sending
// never blocks. The threads end when `stop` is raised (a running upload stops before its next chunk)
// or the queue is destroyed; ids still queued then are dropped, their tasks stay waiting.
//
// upload_queue() is the program's queue over the process-wide context and process_stop(). Thread-safe.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/catalog/context.h"
#include "app/gfile/object_storage/object_operations.h"
#include "platform/runtime/channel.h"
#include "platform/runtime/stop_signal.h"

namespace orvel_depot_lib::gfile {

inline constexpr std::size_t UPLOAD_WORKERS = 2;

class UploadQueue {
 public:
  UploadQueue(AppContext& ctx, runtime::StopSignal& stop);
  ~UploadQueue();
  UploadQueue(const UploadQueue&) = delete;
  UploadQueue& operator=(const UploadQueue&) = delete;

  // Queues an upload task for a worker.
  void send(std::string task_id);
  // Reports one piece of a chunk body of task `task_id` for the progress map.
  void report(std::string_view task_id, std::size_t bytes);
  // report() as the sink the chunk bodies report to.
  ProgressSink progress_sink();
  // Whether the threads have been started.
  bool started() const;
  // Closes both channels and waits for the threads (a running upload stops before its next chunk once
  // `stop` is raised). Nothing is queued afterwards.
  void shut_down();

 private:
  void start_once();
  void upload_worker();
  void progress_receiver();

  AppContext& ctx_;
  runtime::StopSignal& stop_;
  runtime::Channel<std::string> tasks_;
  runtime::Channel<std::pair<std::string, std::size_t>> reports_;
  std::once_flag started_flag_;
  std::atomic<bool> started_{false};
  std::vector<std::thread> threads_;
};

// The program's queue; made on first use and never destroyed.
UploadQueue& upload_queue();

}  // namespace orvel_depot_lib::gfile
