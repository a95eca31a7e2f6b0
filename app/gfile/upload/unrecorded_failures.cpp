/*
 * A map from task id to error key under one mutex, where a later note for the same task replaces
 * the earlier one.
 */
#include "app/gfile/upload/unrecorded_failures.h"

namespace orvel_depot_lib::gfile {

void UnrecordedFailures::note(const std::string& task_id, std::string err_msg) {
  std::lock_guard lock(mutex_);
  failures_.insert_or_assign(task_id, std::move(err_msg));
}

void UnrecordedFailures::forget(const std::string& task_id) {
  std::lock_guard lock(mutex_);
  failures_.erase(task_id);
}

std::optional<std::string> UnrecordedFailures::find(const std::string& task_id) const {
  std::lock_guard lock(mutex_);
  auto it = failures_.find(task_id);
  if (it == failures_.end()) return std::nullopt;
  // Returned as a copy made under the lock, since another thread may overwrite or erase the entry
  // as soon as it is released.
  return it->second;
}

UnrecordedFailures& unrecorded_upload_failures() {
  static UnrecordedFailures* record = new UnrecordedFailures();  // never destroyed: workers may outlive statics
  return *record;
}

}  // namespace orvel_depot_lib::gfile
