/*
 * Counts, under one mutex, the running transfers and the held stops of each file, and hands out
 * move-only handles that take their count back on release. enter() refuses a file with a stop;
 * stop() raises its counts, then waits on ended_, which leave() signals.
 */
#include "app/gfile/transfer/running_transfers.h"

#include <utility>

namespace orvel_depot_lib::gfile {

// Nulling the source's registry_ passes on the duty to release, so the count drops once; entry_ is
// only copied, so the source's entered() answers as before.
Transfer::Transfer(Transfer&& other) noexcept
    : registry_(std::exchange(other.registry_, nullptr)),
      file_id_(std::move(other.file_id_)),
      task_id_(std::move(other.task_id_)),
      entry_(other.entry_) {}

Transfer& Transfer::operator=(Transfer&& other) noexcept {
  if (this != &other) {
    // Gives back the registration held so far, whose count would otherwise never drop.
    release();
    registry_ = std::exchange(other.registry_, nullptr);
    file_id_ = std::move(other.file_id_);
    task_id_ = std::move(other.task_id_);
    entry_ = other.entry_;
  }
  return *this;
}

Transfer::~Transfer() { release(); }

// A handle that was refused or moved from answers false, even while the file is stopped.
bool Transfer::stop_requested() const { return registry_ != nullptr && registry_->stopping(file_id_); }

void Transfer::release() {
  if (registry_ != nullptr) std::exchange(registry_, nullptr)->leave(file_id_, task_id_);
}

FileStop::FileStop(FileStop&& other) noexcept
    : registry_(std::exchange(other.registry_, nullptr)),
      file_ids_(std::move(other.file_ids_)),
      stopped_(other.stopped_) {}

FileStop& FileStop::operator=(FileStop&& other) noexcept {
  if (this != &other) {
    release();
    registry_ = std::exchange(other.registry_, nullptr);
    file_ids_ = std::move(other.file_ids_);
    stopped_ = other.stopped_;
  }
  return *this;
}

FileStop::~FileStop() { release(); }

void FileStop::release() {
  if (registry_ != nullptr) std::exchange(registry_, nullptr)->unstop(file_ids_);
}

Transfer RunningTransfers::enter(const std::string& file_id, const std::string& task_id) {
  Transfer transfer;
  std::lock_guard lock(mutex_);
  auto it = files_.find(file_id);
  if (it != files_.end() && it->second.stops > 0) {
    transfer.entry_ = TransferEntry::Stopped;
    return transfer;
  }
  // Checked after the stop, so an entry refused for a stop leaves no task id in tasks_.
  if (!task_id.empty() && !tasks_.insert(task_id).second) {
    transfer.entry_ = TransferEntry::AlreadyRunning;
    return transfer;
  }
  ++files_[file_id].running;
  transfer.registry_ = this;
  transfer.file_id_ = file_id;
  transfer.task_id_ = task_id;
  transfer.entry_ = TransferEntry::Entered;
  return transfer;
}

FileStop RunningTransfers::stop(std::vector<std::string> file_ids, std::chrono::milliseconds wait) {
  FileStop stop;
  std::unique_lock lock(mutex_);
  // Raised before the wait, which frees the mutex: transfers can leave meanwhile, but none can
  // enter. An id listed twice goes to 2 here and back to 0 in unstop().
  for (const std::string& id : file_ids) ++files_[id].stops;
  stop.stopped_ = ended_.wait_for(lock, wait, [&] {
    for (const std::string& id : file_ids) {
      if (files_[id].running > 0) return false;
    }
    return true;
  });
  // Set even when the wait ran out, so new transfers stay refused until the FileStop is released.
  stop.registry_ = this;
  stop.file_ids_ = std::move(file_ids);
  return stop;
}

void RunningTransfers::leave(const std::string& file_id, const std::string& task_id) {
  {
    std::lock_guard lock(mutex_);
    if (!task_id.empty()) tasks_.erase(task_id);
    auto it = files_.find(file_id);
    if (it != files_.end()) {
      --it->second.running;
      forget_if_idle(it);
    }
  }
  // Wakes all waiters, since overlapping stops may wait for different files.
  ended_.notify_all();
}

void RunningTransfers::unstop(const std::vector<std::string>& file_ids) {
  std::lock_guard lock(mutex_);
  for (const std::string& id : file_ids) {
    auto it = files_.find(id);
    if (it == files_.end()) continue;
    --it->second.stops;
    forget_if_idle(it);
  }
}

bool RunningTransfers::stopping(const std::string& file_id) const {
  std::lock_guard lock(mutex_);
  auto it = files_.find(file_id);
  return it != files_.end() && it->second.stops > 0;
}

void RunningTransfers::forget_if_idle(std::unordered_map<std::string, FileState>::iterator it) {
  // With running 0 but stops 1 the state must stay, or enter() would miss the stop.
  if (it->second.running == 0 && it->second.stops == 0) files_.erase(it);
}

RunningTransfers& running_transfers() {
  static RunningTransfers* registry = new RunningTransfers();  // never destroyed: workers may outlive statics
  return *registry;
}

}  // namespace orvel_depot_lib::gfile
