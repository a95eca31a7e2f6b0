/*
 * Task ids and progress reports travel through two channels, each drained by its own threads. A
 * worker hands each id to the task handling together with a sink that leads back into report, so
 * the pieces it uploads reach the progress map through the receiver. Both send and report start
 * the threads first, under one once-flag that shut_down also uses. The threads wait in short
 * polls, so that they notice the stop signal even when nothing arrives.
 */
#include "app/gfile/upload/upload_queue.h"

#include <chrono>
#include <iostream>

#include "app/gfile/progress.h"
#include "app/gfile/upload/upload_task.h"
#include "platform/log/log.h"

namespace orvel_depot_lib::gfile {
namespace {

constexpr std::string_view TARGET = "orvel_depot_lib::gfile::upload";
// How often an idle thread looks at the stop signal.
constexpr std::chrono::milliseconds STOP_POLL{200};

}  // namespace

UploadQueue::UploadQueue(AppContext& ctx, runtime::StopSignal& stop) : ctx_(ctx), stop_(stop) {}

UploadQueue::~UploadQueue() { shut_down(); }

void UploadQueue::shut_down() {
  // Makes start_once a no-op from here on, so no thread starts after the joins.
  std::call_once(started_flag_, [] {});
  tasks_.close();
  reports_.close();
  for (auto& t : threads_) {
    // A worker in the middle of a task is joined only once its handling returns. The joinable test
    // lets the destructor run this again after an explicit shut_down.
    if (t.joinable()) t.join();
  }
}

void UploadQueue::start_once() {
  std::call_once(started_flag_, [this] {
    for (std::size_t i = 0; i < UPLOAD_WORKERS; ++i) threads_.emplace_back([this] { upload_worker(); });
    threads_.emplace_back([this] { progress_receiver(); });
    // Set after the last thread is created, so a caller that reads true from started knows the
    // whole set exists.
    started_.store(true, std::memory_order_release);
  });
}

bool UploadQueue::started() const { return started_.load(std::memory_order_acquire); }

void UploadQueue::send(std::string task_id) {
  start_once();
  tasks_.send(std::move(task_id));
}

void UploadQueue::report(std::string_view task_id, std::size_t bytes) {
  start_once();
  if (!reports_.send({std::string(task_id), bytes})) {
    std::cerr << "progress send msg err:sending on a closed channel" << std::endl;
  }
}

ProgressSink UploadQueue::progress_sink() {
  // The sink holds a bare pointer to this queue and must not be called after the queue is gone.
  return [this](std::string_view task_id, std::size_t bytes) { report(task_id, bytes); };
}

void UploadQueue::upload_worker() {
  const ProgressSink sink = progress_sink();
  while (!stop_.stop_requested()) {
    auto task_id = tasks_.recv_for(STOP_POLL);
    if (!task_id) {
      // An empty result is either a poll that timed out or a closed channel, and only the closed
      // channel ends the thread here.
      if (tasks_.is_closed()) return;
      continue;
    }
    // The handling records what matters in the catalog; its own error has nobody to go to.
    (void)handle_upload_file_task(ctx_, *task_id, sink, stop_);
  }
}

void UploadQueue::progress_receiver() {
  while (!stop_.stop_requested()) {
    auto report = reports_.recv_for(STOP_POLL);
    if (!report) {
      if (reports_.is_closed()) {
        log::write(log::Level::Error, TARGET, "upload progress channel sender disconnected Disconnected");
        return;
      }
      continue;
    }
    progress_add(std::move(report->first), report->second);
  }
}

UploadQueue& upload_queue() {
  static UploadQueue* queue = new UploadQueue(*CONTEXT, runtime::process_stop());
  return *queue;
}

}  // namespace orvel_depot_lib::gfile
