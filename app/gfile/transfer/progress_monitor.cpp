#include "app/gfile/transfer/progress_monitor.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>

#include "app/error_chain.h"
#include "app/serial/row_engine.h"
#include "platform/runtime/stop_signal.h"

namespace orvel_depot_lib::gfile {
namespace {

using namespace std::chrono_literals;

constexpr auto FIRST_WAIT = 500ms;
constexpr auto CYCLE_WAIT = 100ms;
constexpr std::uint8_t STATUS_WAITING = 0;

using MonitorKey = std::tuple<std::string, std::uint64_t, std::uint64_t>;

struct MonitorState {
  std::atomic<bool> refreshed{false};
};

// The live monitors. Never destroyed: detached monitor threads may still reach it while the process exits.
struct Registry {
  std::mutex mutex;
  std::map<MonitorKey, std::shared_ptr<MonitorState>> live;
  // Monitor threads that have not yet released what they hold (their page reader and emitter).
  std::size_t threads = 0;
  std::condition_variable threads_ended;
};

Registry& registry() {
  static Registry* r = new Registry();
  return *r;
}

// Ends the monitor unless a listing call refreshed it since its last read; true when it ended.
bool end_unless_refreshed(const MonitorKey& key, MonitorState& state) {
  std::lock_guard lock(registry().mutex);
  if (state.refreshed.exchange(false)) return false;
  registry().live.erase(key);
  return true;
}

void forget(const MonitorKey& key) {
  std::lock_guard lock(registry().mutex);
  registry().live.erase(key);
}

void run_monitor(MonitorKey key, std::shared_ptr<MonitorState> state, MonitoredList list, TaskPageReader read_page,
                 EventEmitter emit) {
  auto& stop = runtime::process_stop();
  if (!stop.sleep_for(FIRST_WAIT)) return forget(key);
  const auto [_, page_no, page_size] = key;
  for (;;) {
    state->refreshed.store(false);
    auto page = read_page(page_no, page_size);
    if (!page) {
      print_error_chain(page.error());
      return forget(key);
    }
    emit(list.event_name, serial::serialize_row_json(*page));
    const bool active = page->total != 0 && page_has_active_task(*page, list.running_status);
    if (!active && end_unless_refreshed(key, *state)) return;
    if (!stop.sleep_for(CYCLE_WAIT)) return forget(key);
  }
}

}  // namespace

bool page_has_active_task(const TaskPage& page, std::uint8_t running_status) {
  for (const auto& record : page.records) {
    if (record.status && (*record.status == STATUS_WAITING || *record.status == running_status)) return true;
  }
  return false;
}

void start_or_refresh_monitor(const MonitoredList& list, std::uint64_t page_no, std::uint64_t page_size,
                              TaskPageReader read_page, EventEmitter emit) {
  MonitorKey key{std::string(list.event_name), page_no, page_size};
  std::shared_ptr<MonitorState> state;
  {
    std::lock_guard lock(registry().mutex);
    auto [it, inserted] = registry().live.try_emplace(key, nullptr);
    if (!inserted) {
      it->second->refreshed.store(true);
      return;
    }
    it->second = state = std::make_shared<MonitorState>();
    ++registry().threads;
  }
  // Detached, but counted: the count drops only once the reader and emitter (which reach the context
  // and the bridge) are gone, and shutdown waits for it to reach zero.
  std::thread([key = std::move(key), state = std::move(state), list, read_page = std::move(read_page),
               emit = std::move(emit)]() mutable {
    // run_monitor owns the reader and emitter (by value): they are gone once it returns.
    run_monitor(std::move(key), std::move(state), list, std::move(read_page), std::move(emit));
    {
      std::lock_guard lock(registry().mutex);
      --registry().threads;
    }
    registry().threads_ended.notify_all();
  }).detach();
}

void wait_for_monitor_threads() {
  std::unique_lock lock(registry().mutex);
  registry().threads_ended.wait(lock, [] { return registry().threads == 0; });
}

std::size_t live_monitor_count() {
  std::lock_guard lock(registry().mutex);
  return registry().live.size();
}

}  // namespace orvel_depot_lib::gfile
