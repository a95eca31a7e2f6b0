/*
 * Runs the sync_status functions against an SQLite file in a temporary folder and checks both the
 * stored marks and the exact statement texts. The fixture connects, creates the table itself and
 * then installs an interceptor, so a test's record starts empty. Tests read that record to pin
 * down the SQL, or arm the interceptor to make the next statement fail. The concurrency test opens
 * a second connection object on the same file, because the recorder keeps its list without a lock.
 */
#include "app/sync/sync_status.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/db/database.h"
#include "tests/support/temp_dir.h"

namespace orvel_depot_lib::sync {
namespace {

// Records every statement text that reaches the database and can fail the next one.
class Recorder : public db::Interceptor {
 public:
  std::string_view name() const override { return "recorder"; }
  // The text is recorded before the failure is decided, so a statement that is made to fail still
  // appears in the list.
  db::DbResult<bool> before(const db::StatementContext&, std::string& sql, db::DbArray&) override {
    statements.push_back(sql);
    if (fail_next) {
      // Disarmed before returning, so one arming fails one statement and the following ones run
      // normally.
      fail_next = false;
      return db::DbError("database is locked");
    }
    return true;
  }
  bool after(const db::StatementContext&, const std::string&, const db::DbArray&, db::StatementResult&) override {
    return true;
  }
  std::vector<std::string> statements;
  bool fail_next = false;
};

class SyncStatusTable : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.connect("sqlite://" + dir_.file("data.db")));
    // The table has no unique key on name, so the database itself would accept duplicates; one row
    // per name has to come from the statements under test.
    ASSERT_TRUE(db_.exec("CREATE TABLE sync_status (name TEXT, from_mtime INT8, to_mtime INT8)"));
    // Installed after the CREATE TABLE, otherwise that statement would lead the list that the
    // first test compares as a whole.
    db_.push_interceptor(recorder_);
  }
  // Declared before the database so that it is destroyed after it, when the file is no longer in
  // use.
  testing::TempDir dir_;
  db::Database db_;
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
};

using Marks = std::pair<std::uint64_t, std::uint64_t>;

TEST_F(SyncStatusTable, FirstReadCreatesTheRowAtZero) {
  EXPECT_EQ(*query_sync_status(db_, "file_info"), Marks(0, 0));
  // The second read finds the row made by the first, so the two calls together give three
  // statements: select, insert, select.
  EXPECT_EQ(*query_sync_status(db_, "file_info"), Marks(0, 0));
  EXPECT_EQ(recorder_->statements, (std::vector<std::string>{
                                       "select * from sync_status where name = ?",
                                       "insert into sync_status (name,from_mtime,to_mtime) select ?,?,? "
                                       "where not exists (select 1 from sync_status where name = ?)",
                                       "select * from sync_status where name = ?",
                                   }));
  // Counted after the list has been compared, since this select goes through the same database
  // object.
  EXPECT_EQ(select_by_name(db_, "file_info")->size(), 1u);
}

TEST_F(SyncStatusTable, UpdatesWriteTheGivenHalvesAndKeepTheOthers) {
  ASSERT_TRUE(query_sync_status(db_, "file_star"));
  ASSERT_TRUE(query_sync_status(db_, "file_tag"));
  // An absent half keeps its stored value: (0,0) becomes (100,0) here, and the next update, giving
  // just the second half, makes it (100,7).
  ASSERT_TRUE(update_mtime(db_, "file_tag", 100, std::nullopt));
  EXPECT_EQ(*query_sync_status(db_, "file_tag"), Marks(100, 0));
  ASSERT_TRUE(update_mtime(db_, "file_tag", std::nullopt, 7));
  EXPECT_EQ(*query_sync_status(db_, "file_tag"), Marks(100, 7));
  ASSERT_TRUE(update_mtime(db_, "file_tag", 50, 3));  // smaller values are stored as given
  // With both halves absent the call still succeeds and leaves (50,3) in place.
  ASSERT_TRUE(update_mtime(db_, "file_tag", std::nullopt, std::nullopt));
  EXPECT_EQ(*query_sync_status(db_, "file_tag"), Marks(50, 3));
  // The neighbouring row is still at zero, which shows that the updates were confined to the named
  // row.
  EXPECT_EQ(*query_sync_status(db_, "file_star"), Marks(0, 0));
  EXPECT_NE(std::find(recorder_->statements.begin(), recorder_->statements.end(),
                      "update sync_status set from_mtime=?,to_mtime=? where name = ?"),
            recorder_->statements.end());
}

TEST_F(SyncStatusTable, UpdateOfAMissingRowCreatesIt) {
  // No read has created this row beforehand; the half that is not given starts at 0.
  ASSERT_TRUE(update_mtime(db_, "playlist", std::nullopt, 9));
  EXPECT_EQ(*query_sync_status(db_, "playlist"), Marks(0, 9));
}

TEST_F(SyncStatusTable, ConcurrentFirstReadsLeaveOneRowPerTable) {
  db::Database shared;  // without the recorder, which is for one thread
  ASSERT_TRUE(shared.connect("sqlite://" + dir_.file("data.db")));
  constexpr int NAMES = 40;
  std::vector<std::thread> threads;
  // All six threads walk the same 40 names in the same order, so they compete for the first insert
  // of a name. A lost race must neither fail nor leave a second row.
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < NAMES; ++i) {
        auto marks = query_sync_status(shared, "table" + std::to_string(i));
        // The error is asked for just when there is no value, as the message expression is written
        // for both outcomes.
        EXPECT_TRUE(marks) << (marks ? "" : marks.error().debug());
        if (marks) EXPECT_EQ(*marks, Marks(0, 0));
      }
    });
  }
  // The rows are counted after the join, when no insert can still be under way.
  for (auto& th : threads) th.join();
  for (int i = 0; i < NAMES; ++i)
    EXPECT_EQ(select_by_name(shared, "table" + std::to_string(i))->size(), 1u) << i;
}

TEST_F(SyncStatusTable, DatabaseFailuresAreDbErrors) {
  recorder_->fail_next = true;
  EXPECT_EQ(query_sync_status(db_, "settings").error().key(), "error.db");
  // Armed again because the read above used up the first failure.
  recorder_->fail_next = true;
  EXPECT_EQ(update_mtime(db_, "settings", 1, 1).error().key(), "error.db");
  // An empty list is refused with its own message, without arming the recorder.
  EXPECT_EQ(sync_status_insert_batch(db_, {}, 1).error().message, "insert can not insert empty array tables!");
}

// Three rows at two per statement give one statement with two value groups and one with the
// remaining row.
TEST_F(SyncStatusTable, BatchInsertCutsTheListIntoStatements) {
  std::vector<SyncStatus> rows = {{.name = "a", .from_mtime = 1, .to_mtime = 2},
                                  {.name = "b", .from_mtime = 3, .to_mtime = 4},
                                  {.name = "c", .from_mtime = 5, .to_mtime = 6}};
  recorder_->statements.clear();
  // The count is the sum over both statements, 2 + 1.
  EXPECT_EQ(sync_status_insert_batch(db_, rows, 2)->rows_affected, 3u);
  EXPECT_EQ(recorder_->statements, (std::vector<std::string>{
                                "insert into sync_status (name,from_mtime,to_mtime) VALUES (?,?,?),(?,?,?)",
                                "insert into sync_status (name,from_mtime,to_mtime) VALUES (?,?,?)",
                            }));
}

// Row a lacks to_mtime and row b lacks from_mtime, yet they share one statement, so its column
// list has to be the union of what the two rows give.
TEST_F(SyncStatusTable, BatchInsertNamesEveryColumnAnyRowOfTheStatementGives) {
  std::vector<SyncStatus> rows = {{.name = "a", .from_mtime = 1, .to_mtime = std::nullopt},
                                  {.name = "b", .from_mtime = std::nullopt, .to_mtime = 4}};
  recorder_->statements.clear();
  auto inserted = sync_status_insert_batch(db_, rows, 2);
  ASSERT_TRUE(inserted) << inserted.error().message;
  EXPECT_EQ(inserted->rows_affected, 2u);
  EXPECT_EQ(recorder_->statements, (std::vector<std::string>{
                                "insert into sync_status (name,from_mtime,to_mtime) VALUES (?,?,?),(?,?,?)"}));
  auto a = select_by_name(db_, "a");
  auto b = select_by_name(db_, "b");
  // Checked before the sizes and front() are used, which need both selects to have succeeded.
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->size(), 1u);
  ASSERT_EQ(b->size(), 1u);
  EXPECT_EQ(a->front().from_mtime, 1u);
  EXPECT_EQ(b->front().to_mtime, 4u);
  // The half that b did not give is stored as NULL and not as 0, unlike a row created by a first
  // read.
  EXPECT_FALSE(b->front().from_mtime.has_value());
}

}  // namespace
}  // namespace orvel_depot_lib::sync
