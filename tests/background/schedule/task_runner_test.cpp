/*
 * Drives the task runner over a test catalog, with a clock set by hand and hooks that record their
 * calls instead of making pictures or deleting stored objects. A test writes job or trash rows,
 * starts the runner and then compares the recorded ids with the rows read back from the database.
 * Jobs go through execute_task, from waiting or overdue running to done or failed; trashed files
 * go through clean_expired_files, oldest first. Both need their rows in place before the call, and
 * jobs also need the catalog unlocked, or they stay waiting. Further tests reach the expiry by
 * counting run_pass calls and run the loop on a second thread.
 */
#include "app/schedule/task_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "app/gfile/tables/file_info_table.h"
#include "app/gfile/tables/trash_table.h"
#include "platform/db/query.h"
#include "tests/background/test_clock.h"
#include "tests/support/catalog_fixture.h"

namespace orvel_depot_lib::schedule {
namespace {

using testing::ManualClock;
using testing::TestCatalog;

constexpr std::uint64_t T0 = 1'800'000'000'000;
constexpr std::uint64_t DAY_MS = 86'400'000;

class TaskRunnerTest : public ::testing::Test {
 protected:
  // hooks() hands out this and the address of clock, so the fixture must outlive the runner.
  TaskRunnerTest() : runner(catalog.ctx(), hooks()) {}

  TaskRunnerHooks hooks() {
    return TaskRunnerHooks{
        .picture_job =
            [this](const std::string& file_id) -> Result<void> {
              pictures.push_back(file_id);
              if (file_id == "FAILS") return AppError(AppErrorKind::ImageThumbnailError);
              return {};
            },
        .delete_file_complete =
            [this](const std::string& file_id) -> Result<void> {
              // Recorded before the outcome is chosen, so failed attempts count too.
              deleted.push_back(file_id);
              if (file_id == "STUCK") return AppError(AppErrorKind::KeyDecryptError);
              if (!deletion_removes_rows) return {};
              // Removes the file_info row alone. The file_to_delete entry is left to the runner,
              // which drops it after a success and keeps it after an error.
              auto removed = gfile::FileInfoTable::delete_by_column(catalog.ctx().db, "id", db::DbValue(file_id));
              if (!removed) return removed.error();
              return {};
            },
        .clock = &clock};
  }

  // The returned copy shows the job as inserted and does not follow the row; use stored() to see
  // what a pass made of it.
  AsyncTaskInfo add_job(const std::string& file_id, std::uint8_t status = JOB_WAITING,
                        std::optional<std::uint8_t> try_times = 0, std::uint8_t type = TASK_TYPE_PICTURE) {
    auto job = new_async_task(type, status, TaskData{.file_id = file_id}, clock);
    job->try_times = try_times;
    EXPECT_TRUE(AsyncTaskTable::insert(catalog.ctx().db, *job));
    return *job;
  }

  AsyncTaskInfo stored(const AsyncTaskInfo& job) {
    auto rows = gfile::select_rows<AsyncTaskInfo>(catalog.ctx().db, "select * from async_task_info where id = ?",
                                                  {*job.id});
    EXPECT_TRUE(rows && rows->size() == 1);
    return rows->front();
  }

  // Writes both halves of a trashed file: the file_info row, whose status 2 means in the trash,
  // and the entry whose ctime decides the expiry.
  void add_trashed_file(const std::string& id, std::uint64_t trashed_at, std::uint8_t status = 2) {
    serial::FileInfo file;
    file.id = id;
    file.pid = "0";
    file.status = status;
    file.mtime = trashed_at;
    ASSERT_TRUE(gfile::FileInfoTable::insert(catalog.ctx().db, file));
    serial::FileToDelete entry{.id = "T" + id, .file_id = id, .ctime = trashed_at};
    ASSERT_TRUE(gfile::FileToDeleteTable::insert(catalog.ctx().db, entry));
  }

  // The table name is joined into the text because SQL cannot bind an identifier; callers pass
  // literals.
  std::int64_t count(std::string_view table) {
    auto row = db::fetch_optional(catalog.ctx().db, "select count(1) as n from " + std::string(table), {});
    return *(*row)->find("n")->get_if<std::int64_t>();
  }

  TestCatalog catalog;
  ManualClock clock{T0};
  std::vector<std::string> pictures;
  std::vector<std::string> deleted;
  bool deletion_removes_rows = true;  // as the real deletion does; off where only the order matters
  // Declared last, since members are built in this order and the runner's constructor takes the
  // catalog and the hooks.
  TaskRunner runner;
};

TEST_F(TaskRunnerTest, WaitingJobsEndDoneOrFailedByTheirOutcome) {
  catalog.unlock();
  const auto ok = add_job("GOOD");
  clock.advance(1);
  const auto bad = add_job("FAILS");
  clock.advance(1);
  // Type 7 is not the picture type: the job ends done with "OK" without a hook call.
  const auto other = add_job("OTHER", JOB_WAITING, 0, 7);
  clock.advance(1);
  // Built by hand because add_job always fills in a file id.
  auto no_file = new_async_task(TASK_TYPE_PICTURE, JOB_WAITING, TaskData{}, clock);
  ASSERT_TRUE(AsyncTaskTable::insert(catalog.ctx().db, *no_file));
  clock.advance(1);
  const auto hostile = add_job("../etc");

  ASSERT_TRUE(runner.execute_task());
  EXPECT_EQ(pictures, (std::vector<std::string>{"GOOD", "FAILS"}));  // kind 7 and the bad ids never run

  struct Case {
    const AsyncTaskInfo& job;
    std::uint8_t status;
    std::string_view remark;
  };
  for (const Case& c : {Case{ok, JOB_DONE, "OK"}, Case{bad, JOB_FAILED, "error.async.task.image.thumbnail.error"},
                        Case{other, JOB_DONE, "OK"}, Case{*no_file, JOB_FAILED, "error.invalid.parameter"},
                        Case{hostile, JOB_FAILED, "error.invalid.parameter"}}) {
    SCOPED_TRACE(*c.job.id);
    const AsyncTaskInfo row = stored(c.job);
    EXPECT_EQ(row.status, c.status);
    EXPECT_EQ(row.remark, c.remark);
    // The clock stands still during the pass, so failed and finished rows alike carry T0 + 4, the
    // start plus the four advances above.
    EXPECT_EQ(row.ftime, clock.millis());
  }
}

TEST_F(TaskRunnerTest, LeftRunningJobsAreRetriedUpToTheCapThenFail) {
  catalog.unlock();
  struct Case {
    std::string file;
    std::optional<std::uint8_t> tries;
    // Signed, because a job dated after the pass has a negative age: -5'000 puts the clock at T0 +
    // 5'000.
    std::int64_t age_ms;  // now − atime at the pass
    std::uint8_t status;  // after the pass
    std::optional<std::uint8_t> tries_after;
    std::string_view remark;
  };
  const std::vector<Case> cases{
      {"RETRY_LAST", 2, 21'601, JOB_DONE, 3, "OK"},                    // put back, then run in the same pass
      {"NOT_YET", 2, 21'600, JOB_RUNNING, 2, ""},                       // not overdue: left alone
      {"NO_COUNT", std::nullopt, 30'000, JOB_DONE, 1, "OK"},            // absent count is 0
      {"FUTURE", 0, -5'000, JOB_DONE, 1, "OK"},                         // atime after now is overdue
      {"OVER_CAP", 3, 1'000'000, JOB_FAILED, 3, REMARK_GIVEN_UP},       // leaves the running set
  };
  std::vector<AsyncTaskInfo> jobs;
  for (const Case& c : cases) {
    clock.set(static_cast<std::uint64_t>(static_cast<std::int64_t>(T0) - c.age_ms));
    jobs.push_back(add_job(c.file, JOB_RUNNING, c.tries));
    // What a killed run leaves: running with an empty remark.
    ASSERT_TRUE(AsyncTaskTable::update_status(catalog.ctx().db, jobs.back(), JOB_RUNNING, "",
                                              c.tries.value_or(0), clock));
    if (!c.tries) {
      // update_status takes a plain number and has just stored 0, so the null must be written
      // after it.
      ASSERT_TRUE(catalog.ctx().db.exec("update async_task_info set try_times=null where id=?", {*jobs.back().id}));
    }
  }
  clock.set(T0);
  ASSERT_TRUE(runner.execute_task());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].file);
    const AsyncTaskInfo row = stored(jobs[i]);
    EXPECT_EQ(row.status, cases[i].status);
    EXPECT_EQ(row.try_times.value_or(0), cases[i].tries_after.value_or(0));
    EXPECT_EQ(row.remark, cases[i].remark);
  }
  EXPECT_EQ(std::count(pictures.begin(), pictures.end(), "NOT_YET"), 0);
  EXPECT_EQ(std::count(pictures.begin(), pictures.end(), "OVER_CAP"), 0);
}

// Putting a job back raises its count and running it does not: the first run leaves 0, the retries
// 1, 2 and 3, and the next overdue pass finds the cap reached. The passes left over show that a
// failed job is not picked up again.
TEST_F(TaskRunnerTest, AJobThatKeepsDyingRunsFourTimesAndNeverAgain) {
  catalog.unlock();
  const AsyncTaskInfo job = add_job("DIES");
  for (int pass = 0; pass < 10; ++pass) {
    (void)runner.execute_task();
    // The process dies during the job: the final status is never written, the row stays running.
    if (stored(job).status == JOB_DONE) {
      ASSERT_TRUE(catalog.ctx().db.exec("update async_task_info set status=1 where id=?", {*job.id}));
    }
    // A minute is longer than the 21'600 ms that a job with two tries has to wait.
    clock.advance(60'000);
  }
  EXPECT_EQ(pictures.size(), 4u);  // the first run and three retries
  const AsyncTaskInfo row = stored(job);
  EXPECT_EQ(row.status, JOB_FAILED);
  EXPECT_EQ(row.remark, REMARK_GIVEN_UP);
}

TEST_F(TaskRunnerTest, LockedKeyTouchesNoJob) {
  // No unlock() here: the catalog starts locked, and execute_task still reports success.
  const auto job = add_job("GOOD");
  ASSERT_TRUE(runner.execute_task());
  EXPECT_TRUE(pictures.empty());
  EXPECT_EQ(stored(job).status, JOB_WAITING);
}

TEST_F(TaskRunnerTest, ExpiryDeletesOnlyFilesTrashedMoreThanFifteenDaysAgo) {
  catalog.unlock();
  // The bound is strict: an entry exactly 15 days old stays, one a millisecond older goes.
  const std::uint64_t cutoff = T0 - 15 * DAY_MS;
  add_trashed_file("AT_CUTOFF", cutoff);
  add_trashed_file("JUST_OLDER", cutoff - 1);
  add_trashed_file("YOUNG", T0 - DAY_MS);
  add_trashed_file("STUCK", cutoff - 10);                  // its deletion fails: entry kept for the next run
  add_trashed_file("RESTORED", cutoff - 20, 1);            // left the trash by another road
  ASSERT_TRUE(gfile::FileToDeleteTable::insert(            // its file is already gone
      catalog.ctx().db, serial::FileToDelete{.id = "TGONE", .file_id = "GONE", .ctime = cutoff - 30}));

  ASSERT_TRUE(runner.clean_expired_files());
  // RESTORED and GONE are older than both, yet the hook is not called for them. STUCK's failure
  // neither stops the run nor makes it report an error.
  EXPECT_EQ(deleted, (std::vector<std::string>{"STUCK", "JUST_OLDER"}));  // oldest first
  auto entries = gfile::select_rows<serial::FileToDelete>(catalog.ctx().db,
                                                          "select * from file_to_delete order by ctime asc");
  std::vector<std::string> left;
  for (const auto& e : *entries) left.push_back(*e.file_id);
  // GONE's entry was dropped without a deletion, while RESTORED's stays although its file is no
  // longer in the trash.
  EXPECT_EQ(left, (std::vector<std::string>{"RESTORED", "STUCK", "AT_CUTOFF", "YOUNG"}));
  // Five files were added and JUST_OLDER alone was removed.
  EXPECT_EQ(count("file_info"), 4);

  deleted.clear();
  ASSERT_TRUE(runner.clean_expired_files());
  EXPECT_EQ(deleted, (std::vector<std::string>{"STUCK"}));
}

TEST_F(TaskRunnerTest, ExpiryRunsAtTheFirstUnlockedPassAndEvery720thPass) {
  add_trashed_file("OLD", T0 - 20 * DAY_MS);
  for (int pass = 1; pass < 720; ++pass) runner.run_pass();  // locked: no expiry yet
  EXPECT_TRUE(deleted.empty());
  runner.run_pass();  // pass 720, still locked
  EXPECT_EQ(deleted, (std::vector<std::string>{"OLD"}));

  add_trashed_file("OLD2", T0 - 20 * DAY_MS);
  catalog.unlock();
  runner.run_pass();  // the first pass with the key
  EXPECT_EQ(deleted, (std::vector<std::string>{"OLD", "OLD2"}));

  add_trashed_file("OLD3", T0 - 20 * DAY_MS);
  // 720 locked passes, one unlocked and these 718 make 1439, one short of the next multiple of
  // 720.
  for (int pass = 0; pass < 718; ++pass) runner.run_pass();
  EXPECT_EQ(deleted.size(), 2u);
  runner.run_pass();  // pass 1440
  EXPECT_EQ(runner.pass_count(), 1440u);
  EXPECT_EQ(deleted.back(), "OLD3");
}

TEST_F(TaskRunnerTest, ExpiryOfMoreThanOnePageGoesOldestFirst) {
  catalog.unlock();
  deletion_removes_rows = false;
  constexpr int EXPIRED = 100'500;
  constexpr int YOUNG = 50;
  // Trashed in descending order of id, so that order by ctime is not an accident of insertion.
  const std::string numbers = "with recursive n(i) as (select 0 union all select i+1 from n where i<" +
                              std::to_string(EXPIRED + YOUNG - 1) + ") ";
  // Row i gets the id F(2000000 - i). The ids run from F2000000 down to F1899451, all with seven
  // digits, so comparing them as text gives the same order as comparing the numbers.
  ASSERT_TRUE(catalog.ctx().db.exec(numbers + "insert into file_info (id,status) select 'F'||(2000000-i),2 from n"));
  // Rows below 100'500 are dated 30 days back plus i ms, so a higher i is younger. The last 50 are
  // dated T0 - i, under two minutes ago, and must stay.
  ASSERT_TRUE(catalog.ctx().db.exec(
      numbers + "insert into file_to_delete (id,file_id,ctime) select 'TF'||(2000000-i),'F'||(2000000-i), "
                "case when i<? then ?+i else ?-i end from n",
      {db::DbValue(EXPIRED), db::DbValue(T0 - 30 * DAY_MS), db::DbValue(T0)}));
  ASSERT_TRUE(runner.clean_expired_files());
  ASSERT_EQ(deleted.size(), static_cast<std::size_t>(EXPIRED));
  EXPECT_EQ(deleted.front(), "F2000000");
  // The youngest expired row has i = 100'499, which gives F1899501.
  EXPECT_EQ(deleted.back(), "F" + std::to_string(2'000'000 - EXPIRED + 1));
  EXPECT_TRUE(std::is_sorted(deleted.begin(), deleted.end(), std::greater<>()));
  EXPECT_EQ(count("file_to_delete"), YOUNG);
}

TEST_F(TaskRunnerTest, LoopEndsWhenStopIsRequested) {
  runtime::StopSignal stop;
  std::thread loop([&] { runner.run(stop, std::chrono::milliseconds(1)); });
  while (runner.pass_count() < 3) std::this_thread::yield();
  // The loop has no other end, so join() would wait forever without this; it also uses stop and
  // runner by reference and must be over before they go.
  stop.request_stop();
  loop.join();
  EXPECT_GE(runner.pass_count(), 3u);
}

}  // namespace
}  // namespace orvel_depot_lib::schedule
