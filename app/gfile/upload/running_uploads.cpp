/*
 * Two sets of task ids, running and withdrawn, share one mutex, and end wakes every waiting
 * withdraw so that each checks again for its own task.
 */
#include "app/gfile/upload/running_uploads.h"

namespace orvel_depot_lib::gfile {

RunStart RunningUploads::begin(const std::string& task_id) {
  std::lock_guard lock(mutex_);
  if (withdrawn_.contains(task_id)) return RunStart::Withdrawn;
  return running_.insert(task_id).second ? RunStart::Started : RunStart::AlreadyRunning;
}

void RunningUploads::end(const std::string& task_id) {
  {
    std::lock_guard lock(mutex_);
    running_.erase(task_id);
  }
  ended_.notify_all();
}

bool RunningUploads::withdrawn(const std::string& task_id) const {
  std::lock_guard lock(mutex_);
  return withdrawn_.contains(task_id);
}

bool RunningUploads::withdraw(const std::string& task_id, std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  // Inserted before the wait and under the lock begin takes, so no new run can start meanwhile;
  // after a timeout the id stays withdrawn all the same.
  withdrawn_.insert(task_id);
  return ended_.wait_for(lock, wait, [&] { return !running_.contains(task_id); });
}

RunningUploads& running_uploads() {
  static RunningUploads* registry = new RunningUploads();  // never destroyed: workers may outlive statics
  return *registry;
}

}  // namespace orvel_depot_lib::gfile
