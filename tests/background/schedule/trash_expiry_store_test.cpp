// The trash expiry of the task runner against real objects on s3rver: the files trashed more than 15
// days before the runner's clock go for good with their objects, the younger ones keep theirs.
#include <gtest/gtest.h>

#include <future>

#include "app/gfile/service/permanent_delete.h"
#include "app/gfile/trash/trash.h"
#include "app/gfile/upload/upload_task.h"
#include "app/schedule/task_runner.h"
#include "tests/background/test_clock.h"
#include "tests/transfer/store_gate.h"
#include "tests/upload/upload_fixture.h"

namespace orvel_depot_lib::schedule {
namespace {

constexpr std::uint64_t T0 = 1'800'000'000'000;
constexpr std::uint64_t DAY_MS = 86'400'000;

// A runner's hooks for the expiry alone: deletions for good of the real kind, at `clock`'s time.
TaskRunnerHooks expiry_hooks(AppContext& ctx, testing::ManualClock& clock) {
  return {.picture_job = [](const std::string&) -> Result<void> { return {}; },
          .delete_file_complete = [&ctx](const std::string& id) { return gfile::delete_file_complete(ctx, id); },
          .clock = &clock};
}

TEST(TrashExpiry, RemovesTheObjectsOfExpiredEntriesOnlyAtTheFirstUnlockedPass) {
  test::UploadCatalog store;
  AppContext& ctx = store.ctx();
  runtime::StopSignal stop;
  const auto uploaded = [&](const std::string& name, std::size_t size) {
    test::QueuedFile q = store.queue_file(name, test::random_content(size), store.s3_store());
    EXPECT_TRUE(gfile::handle_upload_file_task(ctx, *q.task.id, {}, stop));
    return q;
  };
  // Two chunks, so that every chunk object is seen to go, not only the first.
  const auto old_two_chunks = uploaded("old.bin", 4'194'304 + 1);
  const auto old_small = uploaded("old-small.bin", 10);
  const auto young = uploaded("young.bin", 10);

  testing::ManualClock clock(T0 - 16 * DAY_MS);
  ASSERT_TRUE(gfile::move_to_trash(ctx, {*old_two_chunks.info.id}, clock));
  clock.set(T0 - 15 * DAY_MS - 1);
  ASSERT_TRUE(gfile::move_to_trash(ctx, {*old_small.info.id}, clock));
  clock.set(T0 - 14 * DAY_MS);
  ASSERT_TRUE(gfile::move_to_trash(ctx, {*young.info.id}, clock));

  clock.set(T0);
  TaskRunner runner(ctx, expiry_hooks(ctx, clock));
  runner.run_pass();

  for (const auto* gone : {&old_two_chunks, &old_small}) {
    SCOPED_TRACE(*gone->info.id);
    EXPECT_FALSE(store.file(*gone->info.id));
    EXPECT_FALSE(store.object(*gone->info.object_key + "/0"));
  }
  EXPECT_FALSE(store.object(*old_two_chunks.info.object_key + "/1"));
  EXPECT_EQ(store.opened_objects(young, 1), test::read_file(young.path));
  ASSERT_TRUE(store.file(*young.info.id));
  EXPECT_EQ(store.file(*young.info.id)->status, 2);
  auto left = gfile::list_trash(ctx);
  ASSERT_TRUE(left);
  ASSERT_EQ(left->records.size(), 1u);
  EXPECT_EQ(left->records[0].file_id, young.info.id);

  // Two days on the young entry is past its 15 days too, yet the next expiry is 720 passes away.
  clock.advance(2 * DAY_MS);
  runner.run_pass();
  EXPECT_TRUE(store.object(*young.info.object_key + "/0"));
  ASSERT_TRUE(runner.clean_expired_files());
  EXPECT_FALSE(store.object(*young.info.object_key + "/0"));
  EXPECT_FALSE(store.file(*young.info.id));
}

// An upload still running when its file expires: the expiry stops it, cutting off the chunk the store holds
// without an answer, and nothing of the file is left in the store or in the cache once both have ended.
TEST(TrashExpiry, StopsTheRunningUploadOfAnExpiredFileAndLeavesNothingOfIt) {
  test::UploadCatalog store;
  AppContext& ctx = store.ctx();
  test::StoreGate gate;
  const test::QueuedFile q =
      store.queue_file("busy.bin", test::random_content(2 * 4'194'304 + 5), store.add_store(gate.endpoint()));
  gate.hold_when([](const test::StoreGate::Seen& s) {
    return s.method == "PUT" && s.key.ends_with("/1") ? test::StoreGate::Hold::Before : test::StoreGate::Hold::No;
  });
  runtime::StopSignal stop;
  auto upload = std::async(std::launch::async, [&] { return gfile::handle_upload_file_task(ctx, *q.task.id, {}, stop); });
  ASSERT_TRUE(gate.wait_held(std::chrono::seconds(60))) << "the upload's second chunk never came";

  testing::ManualClock clock(T0 - 16 * DAY_MS);
  ASSERT_TRUE(gfile::move_to_trash(ctx, {*q.info.id}, clock));
  clock.set(T0);
  TaskRunner runner(ctx, expiry_hooks(ctx, clock));
  // The held chunk is never answered: the expiry ends only because the stop cuts that request off.
  ASSERT_TRUE(runner.clean_expired_files());
  (void)upload.get();
  gate.release(false);

  EXPECT_FALSE(store.file(*q.info.id));
  EXPECT_EQ(test::s3rver_keys(store.user_code(), *q.info.object_key), std::vector<std::string>{});
  EXPECT_FALSE(std::filesystem::exists(store.upload_dir() / *q.info.object_key));
}

}  // namespace
}  // namespace orvel_depot_lib::schedule
