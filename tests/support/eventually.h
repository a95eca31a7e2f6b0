// eventually: a bounded wait for a condition that another thread or process makes true, polled every
// 50 ms. A wait that must catch a window shorter than that polls on its own. Safe from any thread.
#pragma once

#include <chrono>
#include <thread>

namespace orvel_depot_lib::testing {

// Waits until `done()` holds, at most `wait`; whether it held at the end.
template <class F>
bool eventually(F done, std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

}  // namespace orvel_depot_lib::testing
