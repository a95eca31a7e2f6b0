/*
 * Checks the table of running transfers, which keeps a time, a byte count, a total and a speed for
 * each task. A task has to be started before pieces are added; each piece raises the count and, if
 * time has passed since the last one, sets the speed from that piece alone. Most tests pass in a
 * clock they move by hand, so the speeds can be worked out exactly.
 */
#include "app/gfile/progress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace orvel_depot_lib::gfile {
namespace {

// The function it hands out keeps a pointer to this object, so the clock is declared before the
// map and outlives it. It is atomic because one test reads it from several threads.
struct FakeClock {
  std::atomic<std::uint64_t> now{1'000'000};
  ProgressMap::Clock fn() {
    return [this] { return now.load(); };
  }
};

TEST(ProgressMap, SpeedIsTheRateOfTheLatestPiece) {
  FakeClock clock;
  ProgressMap map(clock.fn());
  map.start("t1", 5000);
  EXPECT_EQ(map.get("t1"), (TransferProgress{1'000'000, 0, 5000, 0}));

  clock.now += 8;  // measured from registration
  map.add("t1", 65536);
  // 65536 * 1000 / 8 = 8192000 bytes a second. The count may pass the total of 5000; it is not
  // capped.
  EXPECT_EQ(map.get("t1"), (TransferProgress{1'000'008, 65536, 5000, 8'192'000}));

  // No time has passed here, so a rate would mean dividing by zero.
  map.add("t1", 100);  // same millisecond: bytes added, speed kept
  EXPECT_EQ(map.get("t1"), (TransferProgress{1'000'008, 65636, 5000, 8'192'000}));

  clock.now += 3;
  map.add("t1", 10);  // 10 * 1000 / 3, truncated
  EXPECT_EQ(map.get("t1")->speed, 3333u);
}

TEST(ProgressMap, ClockMovingBackKeepsSpeedAndRestartsTheInterval) {
  FakeClock clock;
  ProgressMap map(clock.fn());
  map.start("t", 1);
  clock.now += 10;
  map.add("t", 1000);
  ASSERT_EQ(map.get("t")->speed, 100'000u);

  clock.now -= 500;
  map.add("t", 1000);
  // The stored time follows the clock back, to 1000010 - 500 = 999510. Had it stayed, the piece 2
  // ms later would still lie before it; so its speed is 1000 * 1000 / 2 = 500000.
  EXPECT_EQ(map.get("t"), (TransferProgress{999'510, 2000, 1, 100'000}));
  clock.now += 2;
  map.add("t", 1000);
  EXPECT_EQ(map.get("t")->speed, 500'000u);
}

TEST(ProgressMap, UnknownAndRemovedTasksMakeNoEntry) {
  FakeClock clock;
  ProgressMap map(clock.fn());
  map.add("never", 10);
  EXPECT_FALSE(map.get("never"));

  map.start("t", 9);
  clock.now += 1;
  map.add("t", 5);
  map.start("t", 7);  // registering again starts from zero
  EXPECT_EQ(map.get("t"), (TransferProgress{1'000'001, 0, 7, 0}));

  map.remove("t");
  map.add("t", 5);  // a piece still in flight after removal
  EXPECT_FALSE(map.get("t"));
  // Removing a task that is already gone does nothing.
  map.remove("t");
}

TEST(ProgressMap, TakenBackBytesLeaveTheCountAndStopAtZero) {
  FakeClock clock;
  ProgressMap map(clock.fn());
  map.start("t", 100);
  clock.now += 10;
  map.add("t", 60);
  map.take_back("t", 40);
  // Only the count changes, 60 - 40 = 20; time and speed stay those of the last piece, 60 * 1000 /
  // 10 = 6000.
  EXPECT_EQ(map.get("t"), (TransferProgress{1'000'010, 20, 100, 6000}));
  // More than the 20 bytes left. The count is unsigned, so it has to stop at 0 and not wrap round.
  map.take_back("t", 500);
  EXPECT_EQ(map.get("t")->uploaded_bytes, 0u);
  map.take_back("unknown", 5);
  EXPECT_FALSE(map.get("unknown"));
}

TEST(ProgressMap, ConcurrentReportsAllCount) {
  FakeClock clock;
  ProgressMap map(clock.fn());
  map.start("t", 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 1000; ++j) {
        map.add("t", 3);
        (void)map.get("t");
      }
    });
  }
  for (auto& t : threads) t.join();
  // 8 threads * 1000 pieces * 3 bytes. A lost update would make it smaller.
  EXPECT_EQ(map.get("t")->uploaded_bytes, 24'000u);
}

TEST(ProgressMap, ProcessWideFunctionsUseTheWallClock) {
  const std::uint64_t before = wall_clock_ms();
  progress_start("process-wide", 42);
  auto e = progress_get("process-wide");
  ASSERT_TRUE(e);
  EXPECT_GE(e->time_ms, before);
  EXPECT_EQ(e->total, 42u);
  progress_add("process-wide", 8);
  EXPECT_EQ(progress_get("process-wide")->uploaded_bytes, 8u);
  // The map behind these functions outlives the test, so the entry is taken out again.
  progress_remove("process-wide");
  EXPECT_FALSE(progress_get("process-wide"));
}

}  // namespace
}  // namespace orvel_depot_lib::gfile
