/*
 * Drives the progress monitor with an in-memory list in place of the catalog. The test sets task
 * statuses, the monitor reads them through one callback and sends each page as JSON through
 * another, and the test then checks the recorded events. Both sides share the list under its
 * mutex. Each test drains its monitors before it returns, since the callbacks point into a list on
 * the test's stack and the live count spans tests.
 */
#include "app/gfile/transfer/progress_monitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "nlohmann/json.hpp"

namespace orvel_depot_lib::gfile {
namespace {

using namespace std::chrono_literals;

// A list whose task statuses the test sets, and the events a monitor emits for it.
struct FakeList {
  std::mutex mutex;
  std::vector<std::uint8_t> statuses;
  bool fail = false;
  std::vector<nlohmann::ordered_json> events;
  std::atomic<int> reads{0};

  TaskPageReader reader() {
    return [this](std::uint64_t page_no, std::uint64_t page_size) -> Result<TaskPage> {
      ++reads;
      std::lock_guard lock(mutex);
      if (fail) return AppError(AppErrorKind::Db);
      // The page numbers are echoed but select nothing: page 2 of size 5 over the single status
      // {3} still returns that record, with a total of 1.
      TaskPage page{.total = statuses.size(), .page_no = page_no, .page_size = page_size, .do_count = true};
      for (auto s : statuses) page.records.push_back(TaskProgressResult{.status = s});
      return page;
    };
  }
  EventEmitter emitter() {
    return [this](std::string_view event, const std::string& payload) {
      EXPECT_EQ(event, "uploading_progress");
      std::lock_guard lock(mutex);
      // Parsed as ordered JSON because a plain json object would sort its keys and hide the order
      // the payload was written in.
      events.push_back(nlohmann::ordered_json::parse(payload));
    };
  }
  void set(std::vector<std::uint8_t> s) {
    std::lock_guard lock(mutex);
    statuses = std::move(s);
  }
  std::size_t event_count() {
    std::lock_guard lock(mutex);
    return events.size();
  }
};

void wait_until_no_monitor() {
  // Polls for about 3 s at most (300 waits of 10 ms).
  for (int i = 0; i < 300 && live_monitor_count() > 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(live_monitor_count(), 0u);
}

TEST(ProgressMonitor, EmitsUntilNothingWaitsOrRunsAndTheLastEventShowsThat) {
  FakeList list;
  list.set({3, 0, 8});
  start_or_refresh_monitor(UPLOAD_LIST, 1, 10, list.reader(), list.emitter());
  while (list.event_count() < 3) std::this_thread::sleep_for(10ms);
  // Dropping from three records to two also lets the checks below tell the final page from earlier
  // ones.
  list.set({1, 8});  // the running tasks ended; a failed one holds no monitor open
  wait_until_no_monitor();
  std::lock_guard lock(list.mutex);
  const auto& last = list.events.back();
  EXPECT_EQ(last["records"].size(), 2u);
  EXPECT_EQ(last["records"][0]["status"], 1);
  EXPECT_EQ(last.begin().key(), "records");  // the listing's own key order
  EXPECT_EQ(last["page_no"], 1);
  EXPECT_EQ(last["page_size"], 10);
}

TEST(ProgressMonitor, OneMonitorPerPageAndAListingCallRefreshesIt) {
  FakeList list;
  list.set({3});
  for (int i = 0; i < 5; ++i) start_or_refresh_monitor(UPLOAD_LIST, 2, 5, list.reader(), list.emitter());
  EXPECT_EQ(live_monitor_count(), 1u);
  // A list of its own keeps page 3's reads out of the count checked at the end.
  FakeList other;
  other.set({3});
  start_or_refresh_monitor(UPLOAD_LIST, 3, 5, other.reader(), other.emitter());
  EXPECT_EQ(live_monitor_count(), 2u);

  while (list.event_count() < 1) std::this_thread::sleep_for(10ms);
  list.set({});
  other.set({});
  wait_until_no_monitor();
  // Every call of the same page shared one monitor: one stream of reads, not five.
  EXPECT_LT(list.reads.load(), 10);
}

TEST(ProgressMonitor, AnEmptyListGivesOneEventAndAFailedReadNone) {
  FakeList empty;
  start_or_refresh_monitor(UPLOAD_LIST, 1, 10, empty.reader(), empty.emitter());
  wait_until_no_monitor();
  EXPECT_EQ(empty.event_count(), 1u);

  FakeList failing;
  failing.fail = true;
  // Page 1 of size 10 again, so the previous monitor must be gone: a call for a live page starts
  // no second one.
  start_or_refresh_monitor(UPLOAD_LIST, 1, 10, failing.reader(), failing.emitter());
  wait_until_no_monitor();
  EXPECT_EQ(failing.event_count(), 0u);
}

}  // namespace
}  // namespace orvel_depot_lib::gfile
