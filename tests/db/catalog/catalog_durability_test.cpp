// The catalog under load and under a crash: concurrent readers and writers lose nothing, and a process
// killed in the middle of committed writes leaves a consistent file holding every committed write.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "app/catalog/context_init.h"
#include "app/catalog/key_custody.h"
#include "app/serial/rows.h"
#include "platform/db/query.h"
#include "tests/support/catalog_fixture.h"

namespace orvel_depot_lib {
namespace {

using testing::TestCatalog;

// The name holds the id's own bytes, so a reader can verify a row knowing nothing but its id. The
// pid and status are the ones the page query of the load test filters on.
db::DbMap file_info_row(const std::string& id) {
  serial::FileInfo row;
  row.id = id;
  row.pid = "0";
  row.status = 1;
  row.mtime = 1;
  row.name = Bytes(id.begin(), id.end());
  row.src = "";
  // The map is copied out before the temporary value that owns it ends with this statement.
  return *serial::serialize_row_value(row).get_if<db::DbMap>();
}

db::DbMap file_meta_row(const std::string& id) {
  serial::FileMeta row;
  row.id = "M" + id;
  row.file_id = id;
  row.file_path = Bytes(id.begin(), id.end());
  return *serial::serialize_row_value(row).get_if<db::DbMap>();
}

// A file row and its meta row in one transaction; false on any failure.
db::DbResult<void> insert_pair(db::Database& db, const std::string& id, bool commit) {
  auto tx = db.begin();
  // Each early return drops the open transaction without a commit, so a failed second insert takes
  // the first row with it.
  if (!tx) return tx.error();
  if (auto r = db::insert_batch(*tx, "file_info", {file_info_row(id)}, 1); !r) return r.error();
  if (auto r = db::insert_batch(*tx, "file_meta", {file_meta_row(id)}, 1); !r) return r.error();
  return commit ? tx->commit() : tx->rollback();
}

// The opened name of file `id`, or empty when there is no such row.
std::string name_of(db::Database& db, const std::string& id) {
  auto row = db::fetch_optional(db, "select * from file_info where id = ? limit 1", {id});
  // A failed query, a missing row and a row that cannot be decoded all give an empty text, which
  // no caller's id equals, so each of them shows up as a mismatch.
  if (!row || !row->has_value()) return {};
  auto decoded = serial::deserialize_row_value<serial::FileInfo>(db::DbValue(**row));
  if (!decoded || !decoded->name) return {};
  return std::string(as_text(*decoded->name));
}

std::int64_t count_of(db::Database& db, const std::string& table) {
  auto rows = db.query("select count(1) as count from " + table);
  // A failed query gives -1, a value no real count can have.
  return rows ? *rows->front().find("count")->get_if<std::int64_t>() : -1;
}

TEST(CatalogDurability, ConcurrentReadersAndWritersLoseNothing) {
  TestCatalog catalog;
  catalog.unlock();
  auto& db = catalog.ctx().db;
  std::atomic<int> failures{0};
  std::mutex mu;
  std::string first_failure;
  std::set<std::string> committed;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);

  auto fail = [&](const std::string& what) {
    std::lock_guard lock(mu);
    // The counter is raised under the lock, so only the first failure stores its text; later ones
    // are often just consequences of it.
    if (failures++ == 0) first_failure = what;
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Each thread keeps its own list of committed ids without locking and merges it into the
      // shared set when it ends.
      std::vector<std::string> mine;
      for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
        // Thread and round number make the id unique across threads, for example T3_17, so no two
        // writers claim the same row.
        const std::string id = "T" + std::to_string(t) + "_" + std::to_string(i);
        switch (i % 4) {
          case 0:
            if (auto r = db::insert_batch(db, "file_info", {file_info_row(id)}, 1); !r) fail(r.error().message);
            else mine.push_back(id);
            break;
          case 1: {
            // Of the rounds that land here, 1 and 9 are rolled back while 5 and 13 are kept. Only
            // kept ids are remembered.
            const bool keep = i % 8 != 1;  // every other transaction is rolled back
            if (auto r = insert_pair(db, id, keep); !r) fail(r.error().message);
            else if (keep) mine.push_back(id);
            break;
          }
          case 2:
            // A thread must see its own committed rows at once, while the other threads go on
            // writing.
            if (!mine.empty() && name_of(db, mine[i % mine.size()]) != mine[i % mine.size()]) fail("read " + id);
            break;
          default: {
            // Only an error counts as a failure here, since the total and the rows change while
            // the others write.
            db::PageRequest page{1, 20, true};
            auto r = db::fetch_page(db, page, {"select count(1) as count from file_info where pid = ? and status=1 ", {"0"}},
                                    {"select * from file_info where pid = ? and status=1  limit 20 offset 0", {"0"}});
            if (!r) fail(r.error().message);
          }
        }
      }
      std::lock_guard lock(mu);
      committed.insert(mine.begin(), mine.end());
    });
  }
  for (auto& th : threads) th.join();
  // Checked first, because a failed write would make the counts below differ for a less obvious
  // reason.
  ASSERT_EQ(failures.load(), 0) << first_failure;
  RecordProperty("committed_rows", static_cast<int>(committed.size()));
  // Fewer rows than remembered ids would mean a lost write, more would mean that a rolled back one
  // stayed.
  EXPECT_EQ(count_of(db, "file_info"), static_cast<std::int64_t>(committed.size()));
  for (const auto& id : committed) ASSERT_EQ(name_of(db, id), id);
  // A meta row without its file row could only come from a transaction that was applied in part.
  auto orphans = db.query("select count(1) as count from file_meta m where not exists "
                          "(select 1 from file_info f where f.id = m.file_id)");
  ASSERT_TRUE(orphans);
  EXPECT_EQ(*orphans->front().find("count"), db::DbValue(std::int64_t{0}));
}

TEST(CatalogDurability, ARolledBackTransactionLeavesNothing) {
  TestCatalog catalog;
  catalog.unlock();
  auto& db = catalog.ctx().db;
  ASSERT_TRUE(insert_pair(db, "GONE", false));
  {
    // The transaction goes out of scope while open; its destructor has to undo the insert.
    auto tx = db.begin();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db::insert_batch(*tx, "file_info", {file_info_row("DROPPED")}, 1));
  }  // ends without commit
  EXPECT_EQ(count_of(db, "file_info"), 0);
  EXPECT_EQ(count_of(db, "file_meta"), 0);
}

TEST(CatalogDurability, AKilledWriterLeavesEveryCommittedWrite) {
  // The catalog is not started before the fork, because an open SQLite connection must not be
  // carried into a child process. The child opens the database, and the parent opens the same file
  // only after the child is dead.
  TestCatalog catalog(false);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    // _exit leaves without running destructors or exit handlers inherited from the parent. Each
    // step has its own code, which the message after the wait prints.
    if (!catalog.start().empty()) ::_exit(2);
    catalog.unlock();
    for (int i = 0;; ++i) {
      const std::string id = "C" + std::to_string(i);
      if (!insert_pair(catalog.ctx().db, id, true)) ::_exit(3);
      // The id is sent only after the commit has returned, so a line in the pipe proves a
      // committed write. Sent earlier, it could name a write that the kill prevented.
      const std::string line = id + "\n";
      if (::write(pipe_fds[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(4);
    }
  }
  ::close(pipe_fds[1]);

  std::string received;
  auto complete_lines = [&] { return std::count(received.begin(), received.end(), '\n'); };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  char buf[4096];
  while (complete_lines() < 150 && std::chrono::steady_clock::now() < deadline) {
    // Waiting at most a second at a time lets the loop look at its deadline even when the writer
    // is silent.
    pollfd p{pipe_fds[0], POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) continue;
    const ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
    // End of input here means the writer is gone before it was killed; the checks after the wait
    // report how.
    if (n <= 0) break;
    received.append(buf, static_cast<std::size_t>(n));
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Collects the ids sent between the last read and the kill. The loop ends because the child is
  // dead and the parent has closed its own write end, so no writer is left.
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) received.append(buf, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  // A normal exit would mean that a step of the writer failed and the crash was never tested.
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself with " << WEXITSTATUS(status);
  ASSERT_GE(complete_lines(), 150);

  // Starting on the files the killed process left behind makes SQLite recover them before the
  // checks.
  ASSERT_EQ(catalog.start(), "");
  catalog.unlock();
  auto& db = catalog.ctx().db;
  auto check = db.query("PRAGMA integrity_check");
  ASSERT_TRUE(check);
  EXPECT_EQ(*check->front().entries().front().second.get_if<std::string>(), "ok");
  std::size_t start = 0;
  // Only text up to a newline is taken as an id. A write that committed just before the kill may
  // have no line, so the check runs from lines to rows and not the other way.
  for (std::size_t end; (end = received.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string id = received.substr(start, end - start);
    ASSERT_EQ(name_of(db, id), id);
    auto meta = db::fetch_optional(db, "select * from file_meta where file_id = ? limit 1", {id});
    ASSERT_TRUE(meta && meta->has_value()) << id;
  }
  // Every file row written has its meta row: no transaction is half there.
  EXPECT_EQ(count_of(db, "file_info"), count_of(db, "file_meta"));
}

}  // namespace
}  // namespace orvel_depot_lib
