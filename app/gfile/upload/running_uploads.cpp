#include "app/gfile/upload/running_uploads.h"

namespace orvel_depot_lib::gfile {

bool RunningUploads::begin(const std::string& task_id) {
  std::lock_guard lock(mutex_);
  if (withdrawn_.contains(task_id)) return false;
  running_.insert(task_id);
  return true;
}

void RunningUploads::end(const std::string& task_id) {
  {
    std::lock_guard lock(mutex_);
    if (auto it = running_.find(task_id); it != running_.end()) running_.erase(it);
  }
  ended_.notify_all();
}

bool RunningUploads::withdrawn(const std::string& task_id) const {
  std::lock_guard lock(mutex_);
  return withdrawn_.contains(task_id);
}

bool RunningUploads::withdraw(const std::string& task_id, std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  withdrawn_.insert(task_id);
  return ended_.wait_for(lock, wait, [&] { return !running_.contains(task_id); });
}

RunningUploads& running_uploads() {
  static RunningUploads* registry = new RunningUploads();  // never destroyed: workers may outlive statics
  return *registry;
}

}  // namespace orvel_depot_lib::gfile
