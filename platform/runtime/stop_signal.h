// StopSignal: a one-way "stop now" flag that sleeping threads notice at once.
//
// Long-lived workers and loops sleep through sleep_for() instead of std::this_thread::sleep_for, so a
// shutdown ends their waits immediately instead of after their full interval. Once requested, a stop
// stays requested. Thread-safe.
//
// process_stop() is the process-wide signal that the program raises when it shuts down.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace orvel_depot_lib::runtime {

class StopSignal {
 public:
  void request_stop();
  bool stop_requested() const { return stopped_.load(std::memory_order_acquire); }
  // Sleeps for `duration` or until a stop is requested; true when the full time passed without a stop.
  bool sleep_for(std::chrono::milliseconds duration);

 private:
  std::atomic<bool> stopped_{false};
  std::mutex mutex_;
  std::condition_variable woken_;
};

// The signal raised once when the program begins to shut down.
StopSignal& process_stop();

}  // namespace orvel_depot_lib::runtime
