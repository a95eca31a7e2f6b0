// RunningUploads: which upload tasks a worker is running now, and which were withdrawn (their task is
// being removed), so that removing a task stops its upload before the next chunk and the removal can
// wait until no chunk of it is in flight any more.
//
// A withdrawn id stays withdrawn for the life of the process (task ids are never reused), so a worker
// that takes it up later does not start it. A task runs at most once at a time: every attempt seals
// under a nonce of its own, and two overlapping attempts would leave chunks of both. Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <unordered_set>

namespace orvel_depot_lib::gfile {

// How begin() went.
enum class RunStart { Started, Withdrawn, AlreadyRunning };

class RunningUploads {
 public:
  // Marks the task as running; nothing is marked when it has been withdrawn or already runs.
  RunStart begin(const std::string& task_id);
  // Ends what begin marked.
  void end(const std::string& task_id);
  // True once the task has been withdrawn.
  bool withdrawn(const std::string& task_id) const;
  // Withdraws the task and waits, at most `wait`, until no worker runs it; false when it still runs.
  bool withdraw(const std::string& task_id, std::chrono::milliseconds wait);

 private:
  mutable std::mutex mutex_;
  std::condition_variable ended_;
  std::unordered_set<std::string> running_;
  std::unordered_set<std::string> withdrawn_;
};

// The process-wide registry.
RunningUploads& running_uploads();

}  // namespace orvel_depot_lib::gfile
