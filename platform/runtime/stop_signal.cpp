#include "platform/runtime/stop_signal.h"

namespace orvel_depot_lib::runtime {

void StopSignal::request_stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_.store(true, std::memory_order_release);
  }
  woken_.notify_all();
}

bool StopSignal::sleep_for(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  return !woken_.wait_for(lock, duration, [&] { return stopped_.load(std::memory_order_acquire); });
}

StopSignal& process_stop() {
  // Never destroyed: detached workers may still look at it while the process exits.
  static StopSignal* signal = new StopSignal();
  return *signal;
}

}  // namespace orvel_depot_lib::runtime
