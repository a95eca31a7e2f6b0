#include "app/schedule/sync_loop.h"

#include <atomic>
#include <thread>

#include "app/sync/sync_pass.h"
#include "platform/log/log.h"
#include "platform/runtime/stop_signal.h"

namespace orvel_depot_lib::schedule {

namespace {
constexpr std::string_view TARGET = "orvel_depot_lib::schedule";

// Never destroyed, so a loop still running at exit never meets a destroyed handle.
std::thread& loop_thread() {
  static std::thread* thread = new std::thread();
  return *thread;
}
}  // namespace

void sync_loop(AppContext& ctx) {
  sync::SyncPassLog pass_log;
  while (runtime::process_stop().sleep_for(SYNC_INTERVAL)) {
    if (auto pass = sync::sync_data(ctx, pass_log); !pass) {
      log::write(log::Level::Error, TARGET, "sync data error " + pass.error().debug());
    }
  }
}

void start_sync_loop() {
  static std::atomic<bool> started{false};
  if (started.exchange(true)) return;
  // The loop ends by itself at the stop signal; requests in flight are cut short by it too.
  loop_thread() = std::thread([] { sync_loop(*CONTEXT); });
}

void join_sync_loop() {
  if (loop_thread().joinable()) loop_thread().join();
}

}  // namespace orvel_depot_lib::schedule
