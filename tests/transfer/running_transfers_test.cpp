// The register of running transfers: a stop waits for every transfer of its files (several may run for
// one file at once), refuses new ones while it is held and lets them in again afterwards; a task runs
// once at a time.
#include "app/gfile/transfer/running_transfers.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>

#include "tests/support/eventually.h"

namespace orvel_depot_lib::gfile {
namespace {

using namespace std::chrono_literals;
using orvel_depot_lib::testing::eventually;

TEST(RunningTransfers, AStopWaitsForEveryTransferOfItsFilesAndNoOther) {
  RunningTransfers transfers;
  std::optional<Transfer> first = transfers.enter("file-a");
  std::optional<Transfer> second = transfers.enter("file-a");
  const Transfer other = transfers.enter("file-b");
  ASSERT_TRUE(first->entered() && second->entered() && other.entered());

  auto stop = std::async(std::launch::async, [&] { return transfers.stop({"file-a"}, 60s); });
  ASSERT_TRUE(eventually([&] { return first->stop_requested(); }, 10s));
  EXPECT_TRUE(second->stop_requested());
  EXPECT_FALSE(other.stop_requested());
  EXPECT_EQ(transfers.enter("file-a").entry(), TransferEntry::Stopped);
  first.reset();
  EXPECT_EQ(stop.wait_for(100ms), std::future_status::timeout) << "the stop ended with a transfer still running";
  second.reset();
  {
    const FileStop held = stop.get();
    EXPECT_TRUE(held.stopped());
    EXPECT_EQ(transfers.enter("file-a").entry(), TransferEntry::Stopped);
  }
  EXPECT_TRUE(transfers.enter("file-a").entered()) << "the file stayed stopped after the deletion";

  // A transfer that does not end within the wait: the stop says so, and still holds the file.
  const FileStop timed_out = transfers.stop({"file-b"}, 50ms);
  EXPECT_FALSE(timed_out.stopped());
  EXPECT_TRUE(other.stop_requested());
}

TEST(RunningTransfers, ATaskRunsOnceAtATime) {
  RunningTransfers transfers;
  {
    const Transfer running = transfers.enter("file", "task");
    ASSERT_TRUE(running.entered());
    EXPECT_EQ(transfers.enter("file", "task").entry(), TransferEntry::AlreadyRunning);
    EXPECT_TRUE(transfers.enter("file", "other task").entered());
  }
  EXPECT_TRUE(transfers.enter("file", "task").entered());
}

}  // namespace
}  // namespace orvel_depot_lib::gfile
