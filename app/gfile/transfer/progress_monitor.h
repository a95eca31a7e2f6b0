// Progress monitors: while a running transfer list is on screen, its page is pushed to the web views as
// an event, so the progress shown advances without the page asking again.
//
// A monitor waits 500 ms, then reads its page every 100 ms (each read a complete new page read) and
// emits it, until the page holds no waiting or running task; the cycle in which it stops still emits.
// A failed read ends it without an event. At most one monitor runs per (list, page number, page size):
// a listing call for a page whose monitor is alive refreshes it instead, so it reads at least once more
// after that call before it may stop. Monitors end at once when the program shuts down.
//
// Thread-safe: start_or_refresh may be called from any thread; each monitor runs on its own thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "app/error.h"
#include "app/gfile/records.h"
#include "app/response.h"

namespace orvel_depot_lib::gfile {

using TaskPage = PagedResult<TaskProgressResult>;
using TaskPageReader = std::function<Result<TaskPage>(std::uint64_t page_no, std::uint64_t page_size)>;
// Delivers one event (name, JSON payload) to the web views; its outcome is not looked at.
using EventEmitter = std::function<void(std::string_view event, const std::string& payload)>;

struct MonitoredList {
  std::string_view event_name;     // "uploading_progress" or "downloading_progress"
  std::uint8_t running_status = 0;  // 3 uploading, 4 downloading; 0 (waiting) always counts too
};

inline constexpr MonitoredList UPLOAD_LIST{"uploading_progress", 3};
inline constexpr MonitoredList DOWNLOAD_LIST{"downloading_progress", 4};

// Starts the monitor of (list, page_no, page_size), or refreshes the one that runs.
void start_or_refresh_monitor(const MonitoredList& list, std::uint64_t page_no, std::uint64_t page_size,
                              TaskPageReader read_page, EventEmitter emit);

// The number of monitors alive now (for tests and diagnostics).
std::size_t live_monitor_count();

// Waits until every monitor thread has ended (the process stop must be raised; they end at it).
void wait_for_monitor_threads();

// Whether a page holds a task that still waits or runs.
bool page_has_active_task(const TaskPage& page, std::uint8_t running_status);

}  // namespace orvel_depot_lib::gfile
