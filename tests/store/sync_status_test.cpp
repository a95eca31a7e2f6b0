#include "app/sync/sync_status.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "tests/store/store_fixture.h"

namespace orvel_depot_lib::sync {
namespace {

// The executor over a real SQLite file; it records every statement text it runs.
class SqliteExecutor : public SqlExecutor {
 public:
  explicit SqliteExecutor(const std::filesystem::path& file) {
    sqlite3_open(file.c_str(), &db_);
    sqlite3_exec(db_, "CREATE TABLE sync_status (name TEXT, from_mtime INT8, to_mtime INT8)", nullptr, nullptr, nullptr);
  }
  ~SqliteExecutor() override { sqlite3_close(db_); }

  Expected<std::uint64_t, std::string> execute(std::string_view sql, const db::DbArray& args) override {
    auto stmt = prepare(sql, args);
    if (!stmt) return Unexpected(stmt.error());
    const int rc = sqlite3_step(*stmt);
    sqlite3_finalize(*stmt);
    if (rc != SQLITE_DONE) return Unexpected(std::string(sqlite3_errmsg(db_)));
    return static_cast<std::uint64_t>(sqlite3_changes(db_));
  }
  Expected<std::vector<db::DbMap>, std::string> query(std::string_view sql, const db::DbArray& args) override {
    auto stmt = prepare(sql, args);
    if (!stmt) return Unexpected(stmt.error());
    std::vector<db::DbMap> rows;
    while (sqlite3_step(*stmt) == SQLITE_ROW) {
      db::DbMap row;
      for (int i = 0; i < sqlite3_column_count(*stmt); ++i) {
        db::DbValue v;
        if (sqlite3_column_type(*stmt, i) == SQLITE_INTEGER) v = static_cast<std::int64_t>(sqlite3_column_int64(*stmt, i));
        if (sqlite3_column_type(*stmt, i) == SQLITE_TEXT) v = std::string(reinterpret_cast<const char*>(sqlite3_column_text(*stmt, i)));
        row.insert_or_assign(std::string(sqlite3_column_name(*stmt, i)), std::move(v));
      }
      rows.push_back(std::move(row));
    }
    sqlite3_finalize(*stmt);
    return rows;
  }
  void fail_next() { fail_ = true; }
  std::vector<std::string> statements;

 private:
  Expected<sqlite3_stmt*, std::string> prepare(std::string_view sql, const db::DbArray& args) {
    statements.emplace_back(sql);
    if (fail_) {
      fail_ = false;
      return Unexpected(std::string("database is locked"));
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, std::string(sql).c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      return Unexpected(std::string(sqlite3_errmsg(db_)));
    }
    for (int i = 0; i < static_cast<int>(args.size()); ++i) {
      const db::DbValue& a = args[i];
      if (const auto* s = a.get_if<std::string>()) sqlite3_bind_text(stmt, i + 1, s->c_str(), -1, SQLITE_TRANSIENT);
      if (const auto* u = a.get_if<std::uint64_t>()) sqlite3_bind_int64(stmt, i + 1, static_cast<sqlite3_int64>(*u));
    }
    return stmt;
  }
  sqlite3* db_ = nullptr;
  bool fail_ = false;
};

class SyncStatusTable : public ::testing::Test {
 protected:
  test::TempDir dir_;
  SqliteExecutor db_{dir_.path() / "data.db"};
};

using Marks = std::pair<std::uint64_t, std::uint64_t>;

TEST_F(SyncStatusTable, FirstReadCreatesTheRowAtZero) {
  EXPECT_EQ(*query_sync_status(db_, "file_info"), Marks(0, 0));
  EXPECT_EQ(*query_sync_status(db_, "file_info"), Marks(0, 0));
  EXPECT_EQ(db_.statements, (std::vector<std::string>{
                                "select * from sync_status where name = ?",
                                "insert into sync_status (name,from_mtime,to_mtime) VALUES (?,?,?)",
                                "select * from sync_status where name = ?",
                            }));
  EXPECT_EQ(select_by_name(db_, "file_info")->size(), 1u);
}

TEST_F(SyncStatusTable, UpdatesWriteTheGivenHalvesAndKeepTheOthers) {
  ASSERT_TRUE(query_sync_status(db_, "file_star"));
  ASSERT_TRUE(query_sync_status(db_, "file_tag"));
  ASSERT_TRUE(update_mtime(db_, "file_tag", 100, std::nullopt));
  EXPECT_EQ(*query_sync_status(db_, "file_tag"), Marks(100, 0));
  ASSERT_TRUE(update_mtime(db_, "file_tag", std::nullopt, 7));
  EXPECT_EQ(*query_sync_status(db_, "file_tag"), Marks(100, 7));
  ASSERT_TRUE(update_mtime(db_, "file_tag", 50, 3));  // smaller values are stored as given
  ASSERT_TRUE(update_mtime(db_, "file_tag", std::nullopt, std::nullopt));
  EXPECT_EQ(*query_sync_status(db_, "file_tag"), Marks(50, 3));
  EXPECT_EQ(*query_sync_status(db_, "file_star"), Marks(0, 0));
  EXPECT_NE(std::find(db_.statements.begin(), db_.statements.end(),
                      "update sync_status set from_mtime=?,to_mtime=? where name = ?"),
            db_.statements.end());
}

TEST_F(SyncStatusTable, UpdateOfAMissingRowCreatesIt) {
  ASSERT_TRUE(update_mtime(db_, "playlist", std::nullopt, 9));
  EXPECT_EQ(*query_sync_status(db_, "playlist"), Marks(0, 9));
}

TEST_F(SyncStatusTable, DatabaseFailuresAreDbErrors) {
  db_.fail_next();
  EXPECT_EQ(query_sync_status(db_, "settings").error().key(), "error.db");
  db_.fail_next();
  EXPECT_EQ(update_mtime(db_, "settings", 1, 1).error().key(), "error.db");
  EXPECT_EQ(sync_status_insert_batch(db_, {}, 1).error(), "insert can not insert empty array tables!");
}

TEST_F(SyncStatusTable, BatchInsertCutsTheListIntoStatements) {
  std::vector<SyncStatus> rows = {{.name = "a", .from_mtime = 1, .to_mtime = 2},
                                  {.name = "b", .from_mtime = 3, .to_mtime = 4},
                                  {.name = "c", .from_mtime = 5, .to_mtime = 6}};
  db_.statements.clear();
  EXPECT_EQ(*sync_status_insert_batch(db_, rows, 2), 3u);
  EXPECT_EQ(db_.statements, (std::vector<std::string>{
                                "insert into sync_status (name,from_mtime,to_mtime) VALUES (?,?,?),(?,?,?)",
                                "insert into sync_status (name,from_mtime,to_mtime) VALUES (?,?,?)",
                            }));
}

}  // namespace
}  // namespace orvel_depot_lib::sync
