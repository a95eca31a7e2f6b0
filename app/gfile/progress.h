// The transfer progress map: bytes sent and current speed of each running upload, in memory only.
//
// Upload workers register a task when they start sending it and remove it when done; every piece of
// request body sent is reported in between. Thread-safe: reads take a shared lock, writes an exclusive
// one, each for a single lookup and update.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

namespace orvel_depot_lib::gfile {

struct TransferProgress {
  std::uint64_t time_ms = 0;         // registration, then the latest report (wall clock, Unix ms)
  std::uint64_t uploaded_bytes = 0;  // sum of the bytes reported since registration
  std::uint64_t total = 0;           // the size given at registration
  std::uint64_t speed = 0;           // bytes per second over the interval before the latest report

  friend bool operator==(const TransferProgress&, const TransferProgress&) = default;
};

// One map with its clock; the process-wide map is upload_progress().
class ProgressMap {
 public:
  using Clock = std::function<std::uint64_t()>;  // milliseconds since the Unix epoch

  explicit ProgressMap(Clock clock);

  // Registers a task afresh (zero bytes, zero speed), replacing an entry it may already have.
  void start(std::string task_id, std::uint64_t total);
  // A copy of the task's entry, or none.
  std::optional<TransferProgress> get(std::string task_id) const;
  // Adds a report; a task without an entry is ignored. A clock that moved back since the previous
  // report keeps the speed and measures the next interval from now.
  void add(std::string task_id, std::uint64_t bytes);
  // Takes back bytes reported earlier that were not stored after all (a failed attempt), down to zero;
  // the speed stays. A task without an entry is ignored.
  void take_back(std::string task_id, std::uint64_t bytes);
  // Drops the task's entry, if any.
  void remove(std::string task_id);

 private:
  Clock clock_;
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, TransferProgress> entries_;
};

// Milliseconds since the Unix epoch by the system's wall clock (0 before the epoch).
std::uint64_t wall_clock_ms();

// The process-wide map of running uploads, made empty on first use.
ProgressMap& upload_progress();

// The operations on the process-wide map.
void progress_start(std::string task_id, std::uint64_t total);
std::optional<TransferProgress> progress_get(std::string task_id);
void progress_add(std::string task_id, std::uint64_t bytes);
void progress_take_back(std::string task_id, std::uint64_t bytes);
void progress_remove(std::string task_id);

}  // namespace orvel_depot_lib::gfile
