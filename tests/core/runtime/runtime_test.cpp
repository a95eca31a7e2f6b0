/*
 * Exercises the threading primitives: a channel between threads, a stop signal that interrupts
 * sleeps, and a task pool. The tests use real threads and join them before reading the results.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/runtime/channel.h"
#include "platform/runtime/stop_signal.h"
#include "platform/runtime/task_pool.h"

namespace orvel_depot_lib::runtime {
namespace {

using namespace std::chrono_literals;

TEST(Channel, DeliversEveryValueOnceAcrossThreadsAndDrainsAfterClose) {
  Channel<int> channel;
  constexpr int PER_SENDER = 5000;
  std::atomic<long> sum{0};
  std::atomic<int> received{0};
  std::vector<std::thread> receivers;
  for (int r = 0; r < 3; ++r) {
    receivers.emplace_back([&] {
      // recv waits for a value and returns empty only once the channel is closed and drained,
      // which ends the loop.
      while (auto v = channel.recv()) {
        sum += *v;
        ++received;
      }
    });
  }
  std::vector<std::thread> senders;
  for (int s = 0; s < 4; ++s) {
    senders.emplace_back([&] {
      for (int i = 1; i <= PER_SENDER; ++i) ASSERT_TRUE(channel.send(i));
    });
  }
  // Closing before the senders are done would make their sends fail. Closing must still come
  // before joining the receivers, which would otherwise wait forever.
  for (auto& t : senders) t.join();
  channel.close();
  for (auto& t : receivers) t.join();
  EXPECT_EQ(received, 4 * PER_SENDER);
  // Each sender adds 1 to 5000, which is 12,502,500, so four give 50,010,000; a lost or doubled
  // value would show here or in the count.
  EXPECT_EQ(sum, 4L * PER_SENDER * (PER_SENDER + 1) / 2);
  EXPECT_FALSE(channel.send(1));
}

TEST(Channel, TimedReceiveReturnsOnTimeoutAndOnValue) {
  Channel<int> channel;
  EXPECT_FALSE(channel.recv_for(20ms));
  EXPECT_FALSE(channel.try_recv());
  channel.send(7);
  EXPECT_EQ(channel.recv_for(20ms), 7);
}

TEST(StopSignal, WakesASleeperAtOnce) {
  StopSignal stop;
  // True means the full time passed, false that a stop cut the sleep short.
  EXPECT_TRUE(stop.sleep_for(1ms));
  std::thread stopper([&] {
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
  });
  EXPECT_FALSE(stop.sleep_for(60s));  // would hang the test if the stop were missed
  stopper.join();
  EXPECT_TRUE(stop.stop_requested());
  // The stop stays set, so later sleeps return at once too.
  EXPECT_FALSE(stop.sleep_for(60s));
}

TEST(TaskPool, RunsEveryTaskAndSurvivesAThrowingOne) {
  std::atomic<int> ran{0};
  {
    TaskPool pool(2);
    // An exception that left a worker thread would end the process, so the pool has to catch it
    // and go on with the queue.
    pool.spawn([] { throw std::runtime_error("boom"); });
    for (int i = 0; i < 100; ++i) pool.spawn([&] { ++ran; });
  }  // the destructor lets queued tasks finish
  EXPECT_EQ(ran, 100);
}

}  // namespace
}  // namespace orvel_depot_lib::runtime
