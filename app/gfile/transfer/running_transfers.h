// RunningTransfers: the one register of what is sending or fetching a catalog file right now — upload
// tasks, downloads, stream-cache and thumbnail fetches, thumbnail uploads — by the file it is for, so that
// a deletion for good can stop every transfer of a file and wait until none of its requests is in flight
// before it deletes the file's objects, local files and rows.
//
// A transfer enters before it reads the rows it works from and holds its Transfer for as long as it may
// send a request or write a local file of the file; it asks stop_requested() before each request it
// starts (a chunk PUT or GET), lets a yes cut its requests in flight off (http::StopScope), and ends
// soon after a yes. One file may have several Transfers at once (a
// download beside a stream fetch, or one per request in flight): it counts as running until the last
// is released. While a FileStop names the file, entering is refused and every Transfer of the file is
// asked to stop; making the FileStop waits until none is held any more (or its wait has run out).
// Because a transfer enters before it reads its rows, one that enters after the deletion has ended
// finds the rows gone.
//
// A task id makes the entry exclusive: a task that is running already is not entered again, since every
// upload attempt seals under a nonce of its own and two at once would leave chunks of both.
//
// Thread-safe; running_transfers() is the process-wide register, never destroyed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace orvel_depot_lib::gfile {

class RunningTransfers;

// How long a deletion waits for the transfers of its files to end. A stop cuts their requests in flight
// off within about a second, so this bounds only a transfer stuck elsewhere (a local disk that hangs).
inline constexpr std::chrono::seconds TRANSFER_STOP_WAIT{90};

// How an entry went.
enum class TransferEntry {
  Entered,         // registered: hold the Transfer while working
  Stopped,         // the file is being deleted: do not start
  AlreadyRunning,  // the task runs already
};

// One registered transfer; released when destroyed. Move-only.
class Transfer {
 public:
  Transfer() = default;
  Transfer(Transfer&& other) noexcept;
  Transfer& operator=(Transfer&& other) noexcept;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer();

  TransferEntry entry() const { return entry_; }
  bool entered() const { return entry_ == TransferEntry::Entered; }
  // True while a deletion of the file waits for this transfer to end.
  bool stop_requested() const;

 private:
  friend class RunningTransfers;
  void release();

  RunningTransfers* registry_ = nullptr;
  std::string file_id_;
  std::string task_id_;
  TransferEntry entry_ = TransferEntry::Stopped;
};

// The files of a deletion, held stopped; released when destroyed. Move-only.
class FileStop {
 public:
  FileStop() = default;
  FileStop(FileStop&& other) noexcept;
  FileStop& operator=(FileStop&& other) noexcept;
  FileStop(const FileStop&) = delete;
  FileStop& operator=(const FileStop&) = delete;
  ~FileStop();

  // True when no transfer of these files was running any more at the end of the wait.
  bool stopped() const { return stopped_; }

 private:
  friend class RunningTransfers;
  void release();

  RunningTransfers* registry_ = nullptr;
  std::vector<std::string> file_ids_;
  bool stopped_ = true;
};

class RunningTransfers {
 public:
  // Registers a transfer of `file_id`, of task `task_id` when not empty.
  Transfer enter(const std::string& file_id, const std::string& task_id = {});
  // Stops every transfer of `file_ids`, refuses new ones while the result is held, and waits at most
  // `wait` until none runs.
  FileStop stop(std::vector<std::string> file_ids, std::chrono::milliseconds wait);

 private:
  friend class Transfer;
  friend class FileStop;

  struct FileState {
    std::size_t running = 0;  // Transfers held
    std::size_t stops = 0;    // FileStops naming the file (deletions of one id may overlap)
  };

  void leave(const std::string& file_id, const std::string& task_id);
  void unstop(const std::vector<std::string>& file_ids);
  bool stopping(const std::string& file_id) const;
  // Drops the file's state once nothing refers to it, so the register holds only what is live.
  void forget_if_idle(std::unordered_map<std::string, FileState>::iterator it);

  mutable std::mutex mutex_;
  std::condition_variable ended_;
  std::unordered_map<std::string, FileState> files_;
  std::unordered_set<std::string> tasks_;
};

// The process-wide register.
RunningTransfers& running_transfers();

}  // namespace orvel_depot_lib::gfile
