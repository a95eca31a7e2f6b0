#include "app/schedule/schedule.h"

#include <atomic>
#include <thread>

#include "app/gfile/image_task/picture_job.h"
#include "app/gfile/service/permanent_delete.h"
#include "app/schedule/sync_loop.h"
#include "app/schedule/task_runner.h"
#include "platform/runtime/stop_signal.h"

namespace orvel_depot_lib::schedule {
namespace {

// The runner's thread; joined by stop_schedule. Never destroyed, so a thread still running at exit
// never meets a destroyed handle.
std::thread& runner_thread() {
  static std::thread* thread = new std::thread();
  return *thread;
}

void start_task_runner() {
  static std::atomic<bool> started{false};
  if (started.exchange(true)) return;
  // The runner ends by itself at the stop signal.
  runner_thread() = std::thread([] {
    AppContext& ctx = *CONTEXT;
    TaskRunner runner(
        ctx, TaskRunnerHooks{
                 .picture_job = [&ctx](const std::string& file_id) {
                   return gfile::execute_picture_job(ctx, gfile::ImageThumbnailTask{file_id});
                 },
                 .delete_file_complete = [&ctx](const std::string& file_id) {
                   return gfile::delete_file_complete(ctx, file_id);
                 }});
    runner.run(runtime::process_stop());
  });
}

}  // namespace

void start_schedule() {
  start_task_runner();
  start_sync_loop();
}

void stop_schedule() {
  if (runner_thread().joinable()) runner_thread().join();
  join_sync_loop();
}

}  // namespace orvel_depot_lib::schedule
