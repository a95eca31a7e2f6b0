/*
 * Exercises insert, select_by_status and update_status of AsyncTaskTable on a test catalog. Jobs
 * are made by new_async_task with a ManualClock, so their time stamps can be compared exactly.
 * Some checks read the raw columns by SQL, because null and stored text are not visible in the
 * same way through the typed rows.
 */
#include "app/schedule/async_task_table.h"

#include <gtest/gtest.h>

#include "platform/db/query.h"
#include "tests/background/test_clock.h"
#include "tests/support/catalog_fixture.h"

namespace orvel_depot_lib::schedule {
namespace {

using testing::ManualClock;
using testing::TestCatalog;

constexpr std::uint64_t T0 = 1'700'000'000'000;

// The clock's current time becomes the job's atime, so a test sets the clock before calling this.
// The job has no row until it is inserted.
AsyncTaskInfo picture_job(const std::string& file_id, const ManualClock& clock) {
  auto job = new_async_task(TASK_TYPE_PICTURE, JOB_WAITING, TaskData{.file_id = file_id}, clock);
  EXPECT_TRUE(job);
  return *job;
}

// Gives -1 when the column is missing, null or not an integer. No test here expects -1, so such a
// column fails the comparison instead of crashing the test.
std::int64_t integer(const db::Row& row, std::string_view column) {
  const db::DbValue* value = row.find(column);
  return value && value->get_if<std::int64_t>() ? *value->get_if<std::int64_t>() : -1;
}

TEST(AsyncTaskTable, InsertedJobKeepsUnsetColumnsNullAndDataAsCompactJson) {
  TestCatalog catalog;
  ManualClock clock(T0);
  const AsyncTaskInfo job = picture_job("01HFILEID", clock);
  ASSERT_EQ(job.id->size(), 26u);
  ASSERT_TRUE(AsyncTaskTable::insert(catalog.ctx().db, job));

  auto raw = db::fetch_optional(catalog.ctx().db,
                                "select data, ftime is null as no_ftime, remark is null as no_remark, try_times, "
                                "atime from async_task_info where id = ?",
                                {*job.id});
  ASSERT_TRUE(raw && raw->has_value());
  const db::Row& row = **raw;
  // The executor hands JSON columns back parsed; what was stored is the compact text.
  auto text = db::fetch_optional(catalog.ctx().db, "select data || '' as t from async_task_info", {});
  // Joining the empty text makes the column a plain expression, which the executor returns as text
  // without parsing it.
  ASSERT_TRUE(text && text->has_value());
  // The comparison is exact: no spaces, and no key besides file_id.
  EXPECT_EQ(*(*text)->find("t")->get_if<std::string>(), R"({"file_id":"01HFILEID"})");
  EXPECT_EQ(integer(row, "no_ftime"), 1);
  EXPECT_EQ(integer(row, "no_remark"), 1);
  EXPECT_EQ(integer(row, "try_times"), 0);
  EXPECT_EQ(integer(row, "atime"), static_cast<std::int64_t>(T0));

  auto back = AsyncTaskTable::select_by_status(catalog.ctx().db, JOB_WAITING);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 1u);
  EXPECT_EQ((*back)[0].data->file_id, "01HFILEID");
  EXPECT_EQ((*back)[0].task_type, TASK_TYPE_PICTURE);
}

TEST(AsyncTaskTable, SelectByStatusReturnsTheTenOldest) {
  TestCatalog catalog;
  ManualClock clock(T0);
  std::vector<std::string> ids;
  // Inserted newest first, so that the order comes from atime and not from insertion.
  for (int i = 11; i >= 0; --i) {
    // Twelve jobs, one second apart: f11 is inserted first with the latest atime, f0 last with T0
    // itself.
    clock.set(T0 + static_cast<std::uint64_t>(i) * 1000);
    const AsyncTaskInfo job = picture_job("f" + std::to_string(i), clock);
    ASSERT_TRUE(AsyncTaskTable::insert(catalog.ctx().db, job));
  }
  // A status that no row has gives an empty list, not an error.
  EXPECT_TRUE(AsyncTaskTable::select_by_status(catalog.ctx().db, JOB_RUNNING)->empty());
  auto waiting = AsyncTaskTable::select_by_status(catalog.ctx().db, JOB_WAITING);
  ASSERT_TRUE(waiting);
  ASSERT_EQ(waiting->size(), JOB_BATCH);
  // Oldest first, so position i holds f followed by i; the newest jobs beyond JOB_BATCH are left
  // out.
  for (std::size_t i = 0; i < waiting->size(); ++i) EXPECT_EQ((*waiting)[i].data->file_id, "f" + std::to_string(i));
}

TEST(AsyncTaskTable, UpdateStatusStampsFtimeAndKeepsAtime) {
  TestCatalog catalog;
  ManualClock clock(T0);
  const AsyncTaskInfo job = picture_job("f", clock);
  ASSERT_TRUE(AsyncTaskTable::insert(catalog.ctx().db, job));
  // Moves the clock between insert and update, so that ftime and atime must differ.
  clock.advance(777);
  ASSERT_TRUE(AsyncTaskTable::update_status(catalog.ctx().db, job, JOB_RUNNING, "", 2, clock));

  auto running = AsyncTaskTable::select_by_status(catalog.ctx().db, JOB_RUNNING);
  ASSERT_TRUE(running);
  ASSERT_EQ(running->size(), 1u);
  EXPECT_EQ((*running)[0].remark, "");  // the empty text, not null
  EXPECT_EQ((*running)[0].try_times, 2);
  EXPECT_EQ((*running)[0].ftime, T0 + 777);
  EXPECT_EQ((*running)[0].atime, T0);

  // A row the table does not hold, or one without id, changes nothing and is no error.
  AsyncTaskInfo stranger = job;
  stranger.id = "NOSUCHJOB";
  EXPECT_TRUE(AsyncTaskTable::update_status(catalog.ctx().db, stranger, JOB_DONE, "OK", 0, clock));
  stranger.id.reset();
  EXPECT_TRUE(AsyncTaskTable::update_status(catalog.ctx().db, stranger, JOB_DONE, "OK", 0, clock));
  // Both calls above asked for JOB_DONE. Had either touched the stored row, it would no longer be
  // found as running.
  EXPECT_EQ(AsyncTaskTable::select_by_status(catalog.ctx().db, JOB_RUNNING)->size(), 1u);
}

}  // namespace
}  // namespace orvel_depot_lib::schedule
