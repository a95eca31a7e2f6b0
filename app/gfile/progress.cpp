/*
 * Keeps a byte count and speed for each upload in a map guarded by one shared mutex. A task must
 * be started before its reports count; later calls update or drop that entry, and the free
 * functions forward to a single process-wide map.
 */
#include "app/gfile/progress.h"

#include <algorithm>
#include <chrono>
#include <mutex>

namespace orvel_depot_lib::gfile {

ProgressMap::ProgressMap(Clock clock) : clock_(std::move(clock)) {}

void ProgressMap::start(std::string task_id, std::uint64_t total) {
  // The clock is read before locking, so a slow clock does not hold up other threads.
  const std::uint64_t now = clock_();
  std::unique_lock lock(mutex_);
  entries_.insert_or_assign(std::move(task_id), TransferProgress{now, 0, total, 0});
}

std::optional<TransferProgress> ProgressMap::get(std::string task_id) const {
  std::shared_lock lock(mutex_);
  auto it = entries_.find(task_id);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void ProgressMap::add(std::string task_id, std::uint64_t bytes) {
  const std::uint64_t now = clock_();
  std::unique_lock lock(mutex_);
  auto it = entries_.find(task_id);
  if (it == entries_.end()) return;
  TransferProgress& e = it->second;
  // Threads can get the lock out of clock order. Skipping an equal or earlier time avoids a
  // division by zero and an unsigned wrap.
  if (now > e.time_ms) {
    // bytes * 1000 / dt without overflowing the product.
    const std::uint64_t dt = now - e.time_ms;
    // For 2500 bytes in 300 ms: 8 * 1000 plus 100 * 1000 / 300 gives 8333 bytes per second.
    e.speed = bytes / dt * 1000 + bytes % dt * 1000 / dt;
  }
  e.time_ms = now;
  e.uploaded_bytes += bytes;
}

void ProgressMap::take_back(std::string task_id, std::uint64_t bytes) {
  std::unique_lock lock(mutex_);
  auto it = entries_.find(task_id);
  if (it == entries_.end()) return;
  // Capped at the current count, since an unsigned subtraction below zero would wrap to a huge
  // number.
  it->second.uploaded_bytes -= std::min(bytes, it->second.uploaded_bytes);
}

void ProgressMap::remove(std::string task_id) {
  std::unique_lock lock(mutex_);
  entries_.erase(task_id);
}

std::uint64_t wall_clock_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

ProgressMap& upload_progress() {
  // Initialisation of a local static is thread-safe, so concurrent first calls share one map.
  static ProgressMap map(wall_clock_ms);
  return map;
}

void progress_start(std::string task_id, std::uint64_t total) {
  upload_progress().start(std::move(task_id), total);
}
std::optional<TransferProgress> progress_get(std::string task_id) {
  return upload_progress().get(std::move(task_id));
}
void progress_add(std::string task_id, std::uint64_t bytes) {
  upload_progress().add(std::move(task_id), bytes);
}
void progress_take_back(std::string task_id, std::uint64_t bytes) {
  upload_progress().take_back(std::move(task_id), bytes);
}
void progress_remove(std::string task_id) {
  upload_progress().remove(std::move(task_id));
}

}  // namespace orvel_depot_lib::gfile
