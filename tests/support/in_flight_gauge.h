// InFlightGauge: how many requests a test server handles at once, and the most it handled at once. A
// request may be held until another runs beside it (or a few seconds have passed), so that a client
// with several in flight shows it however fast the others are answered. Thread-safe.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace orvel_depot_lib::testing {

class InFlightGauge {
 public:
  // A request begins; with `hold`, it waits for a second one first.
  void enter(bool hold) {
    std::unique_lock lock(mutex_);
    ++active_;
    most_at_once_ = std::max(most_at_once_, active_);
    changed_.notify_all();
    if (hold) changed_.wait_for(lock, std::chrono::seconds(5), [&] { return active_ > 1; });
  }
  // The request's answer is made.
  void leave() {
    const std::lock_guard lock(mutex_);
    --active_;
  }
  int active() const {
    const std::lock_guard lock(mutex_);
    return active_;
  }
  int most_at_once() const {
    const std::lock_guard lock(mutex_);
    return most_at_once_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int active_ = 0;
  int most_at_once_ = 0;
};

}  // namespace orvel_depot_lib::testing
