// The ends of upload runs that could not be written into their task rows (a full disk, a catalog that
// refuses writes), kept in memory so that the task list still shows such a task failed, with its error,
// instead of the "uploading" its row says: no task shows uploading once its worker has ended.
//
// An entry lives until the task runs again or the process ends; the row, once a later run writes it,
// says the rest. Thread-safe.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace orvel_depot_lib::gfile {

class UnrecordedFailures {
 public:
  // The run of `task_id` ended with the error whose message key is `err_msg`, and its row does not say so.
  void note(const std::string& task_id, std::string err_msg);
  // A new run of the task begins: its row speaks for it again.
  void forget(const std::string& task_id);
  // The message key noted for the task, if any.
  std::optional<std::string> find(const std::string& task_id) const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::string> failures_;
};

// The process-wide record.
UnrecordedFailures& unrecorded_upload_failures();

}  // namespace orvel_depot_lib::gfile
