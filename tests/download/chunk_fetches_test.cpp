// Several chunk GETs of one file in flight against one at a time: the same destination, the same
// progress, the same failure, and every GET over before the download returns. Small chunks keep the
// files short.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "app/gfile/download/download_file.h"
#include "app/gfile/tables/download_task_table.h"
#include "tests/download/download_fixture.h"
#include "tests/support/eventually.h"
#include "tests/support/in_flight_gauge.h"

namespace orvel_depot_lib::gfile {
namespace {

using test::LocalServer;
using test::random_content;
using test::read_file;
using test::service_text;

constexpr std::uint64_t CHUNK = 64 * 1024;
constexpr std::uint64_t CHUNKS = 13;  // more than are in flight and fetched ahead at once

// A store serving the chunk objects it is given and refusing one chosen chunk, counting the GETs it
// handles at once and noting the highest chunk asked for; when asked, chunk 0 is held until a second GET
// runs beside it. A hook set before the first request runs before chunk 0 is answered.
class ChunkServer {
 public:
  ChunkServer(std::vector<std::string> objects, std::optional<std::uint64_t> refused, bool hold_first)
      : objects_(std::move(objects)),
        refused_(refused),
        hold_first_(hold_first),
        server_([this](const auto& req, auto& res) { handle(req, res); }, service_text("local_cert"),
                service_text("local_key")) {}

  int port() const { return server_.port(); }
  void before_first_answer(std::function<void()> hook) { before_first_ = std::move(hook); }
  const testing::InFlightGauge& gauge() const { return gauge_; }
  std::uint64_t highest_asked() const { return highest_; }

 private:
  void handle(const httplib::Request& req, httplib::Response& res) {
    const std::uint64_t index = std::stoull(req.path.substr(req.path.rfind('/') + 1));
    gauge_.enter(index == 0 && hold_first_);
    for (std::uint64_t seen = highest_; seen < index && !highest_.compare_exchange_weak(seen, index);) {
    }
    if (index == 0 && before_first_) std::call_once(first_, before_first_);
    if (refused_ == index || index >= objects_.size()) {
      res.status = 500;
    } else {
      res.set_content(objects_[index], "application/octet-stream");
    }
    gauge_.leave();
  }

  const std::vector<std::string> objects_;
  const std::optional<std::uint64_t> refused_;
  const bool hold_first_;
  testing::InFlightGauge gauge_;
  std::atomic<std::uint64_t> highest_ = 0;
  std::function<void()> before_first_;
  std::once_flag first_;
  LocalServer server_;  // the last member: it serves once the others exist
};

struct FetchRun {
  Result<void> end;
  std::optional<std::string> written;  // the destination, when there is one
  std::int64_t progress = 0;           // the task row's count afterwards
  int most_at_once = 0;
  std::uint64_t highest_asked = 0;
  bool temporaries_left = false;
};

class ChunkFetches : public test::DownloadCatalog {
 protected:
  // Downloads `f` with `in_flight` GETs at once from a store that refuses chunk `refused`, into a folder
  // of its own.
  FetchRun fetch(const test::StoredFile& f, std::size_t in_flight, std::optional<std::uint64_t> refused,
                 bool hold_first = false) {
    std::vector<std::string> objects;
    for (std::uint64_t i = 0; i < CHUNKS; ++i) objects.push_back(sealed_chunk(f, i));
    ChunkServer server(std::move(objects), refused, hold_first);
    move_to_local_store(f, server.port());
    auto task = new_file_download_task(f.id, root_bytes(), *f.info.size);
    EXPECT_TRUE(task && FileDownloadTaskTable::insert(ctx().db, *task));
    const std::filesystem::path dst = download_root() / ("run" + std::to_string(runs_++));
    FetchRun run;
    run.end = download_file(ctx(), *task->id, f.id, dst.string(), f.id, nullptr, in_flight);
    EXPECT_EQ(server.gauge().active(), 0) << "a GET still ran when the download returned";
    if (std::filesystem::exists(dst / f.id)) run.written = read_file(dst / f.id);
    auto row = FileDownloadTaskTable::select_by_id(ctx().db, *task->id);
    EXPECT_TRUE(row && *row);
    if (row && *row) run.progress = (*row)->progress.value_or(0);
    run.most_at_once = server.gauge().most_at_once();
    run.highest_asked = server.highest_asked();
    if (std::filesystem::exists(dst)) run.temporaries_left = !names_in(dst).empty() && !run.written;
    for (const auto& name : names_in(chunk_dir(f.id))) run.temporaries_left |= !name.ends_with(".enc");
    return run;
  }

  int runs_ = 0;
};

TEST_F(ChunkFetches, SeveralInFlightWriteWhatOneAtATimeWrites) {
  const auto f = add_file("many.bin", random_content(CHUNKS * CHUNK - 333, 36), "0", "bin", CHUNK);
  const FetchRun one = fetch(f, 1, std::nullopt);
  const FetchRun many = fetch(f, FETCHES_IN_FLIGHT, std::nullopt, true);
  for (const FetchRun* run : {&one, &many}) {
    ASSERT_TRUE(run->end);
    EXPECT_EQ(run->written, f.content);
    EXPECT_EQ(run->progress, static_cast<std::int64_t>(f.content.size()));
    EXPECT_FALSE(run->temporaries_left);
  }
  EXPECT_EQ(one.most_at_once, 1);
  EXPECT_GT(many.most_at_once, 1);
  EXPECT_LE(many.most_at_once, static_cast<int>(FETCHES_IN_FLIGHT));
}

// Whichever chunk the store refuses, the download fails with the same key, writes no destination and
// leaves no temporary; one at a time asks for nothing after the refused chunk.
TEST_F(ChunkFetches, AChunkTheStoreRefusesFailsTheFileAlike) {
  const auto f = add_file("refused.bin", random_content(CHUNKS * CHUNK - 333, 37), "0", "bin", CHUNK);
  for (std::uint64_t refused : {std::uint64_t{0}, std::uint64_t{3}, CHUNKS - 1}) {
    for (std::size_t in_flight : {std::size_t{1}, FETCHES_IN_FLIGHT}) {
      SCOPED_TRACE("chunk " + std::to_string(refused) + ", in flight " + std::to_string(in_flight));
      const FetchRun run = fetch(f, in_flight, refused);
      ASSERT_FALSE(run.end);
      EXPECT_EQ(run.end.error().key(), "error.download.get.object.failed");
      EXPECT_FALSE(run.written);
      EXPECT_FALSE(run.temporaries_left);
      if (in_flight == 1) {
        EXPECT_EQ(run.highest_asked, refused);
      }
    }
  }
}

// The catalog's write lock, held by a connection of the test's own: every row write of the program waits
// for it (up to its busy timeout) while it is held.
class CatalogWriteLock {
 public:
  explicit CatalogWriteLock(const std::filesystem::path& db) {
    EXPECT_EQ(sqlite3_open(db.c_str(), &conn_), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(conn_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  ~CatalogWriteLock() { release(); }
  void release() {
    if (conn_ == nullptr) return;
    sqlite3_exec(conn_, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(conn_);
    conn_ = nullptr;
  }

 private:
  sqlite3* conn_ = nullptr;
};

// The destination is written without waiting for the task row: with the catalog locked from the first
// chunk's answer on, the download still asks for its last chunk, which it may fetch only once the
// chunks before its window are in the destination. The lock is held for less than the catalog's busy
// timeout, which a row write on the writing's way would wait out first.
TEST_F(ChunkFetches, TheDestinationIsWrittenWhileTheCatalogIsLocked) {
  const auto f = add_file("locked.bin", random_content(CHUNKS * CHUNK - 333, 38), "0", "bin", CHUNK);
  std::vector<std::string> objects;
  for (std::uint64_t i = 0; i < CHUNKS; ++i) objects.push_back(sealed_chunk(f, i));
  ChunkServer server(std::move(objects), std::nullopt, false);
  move_to_local_store(f, server.port());
  auto task = new_file_download_task(f.id, root_bytes(), *f.info.size);
  ASSERT_TRUE(task && FileDownloadTaskTable::insert(ctx().db, *task));
  const auto db = std::filesystem::path(*ctx().data_dir.get()) / "database" / "data.db";
  std::mutex lock_mutex;
  std::optional<CatalogWriteLock> lock;
  server.before_first_answer([&] {
    const std::lock_guard guard(lock_mutex);
    lock.emplace(db);
  });

  const std::filesystem::path dst = download_root() / "locked";
  Result<void> end;
  std::thread download([&] { end = download_file(ctx(), *task->id, f.id, dst.string(), f.id, nullptr, FETCHES_IN_FLIGHT); });
  const bool asked_last = orvel_depot_lib::testing::eventually(
      [&] { return server.highest_asked() == CHUNKS - 1; }, std::chrono::milliseconds(4000));
  {
    const std::lock_guard guard(lock_mutex);
    if (lock) lock->release();
  }
  download.join();
  EXPECT_TRUE(asked_last) << "the writing waited for a row write";
  ASSERT_TRUE(end);
  EXPECT_EQ(read_file(dst / f.id), f.content);
  auto row = FileDownloadTaskTable::select_by_id(ctx().db, *task->id);
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->progress.value_or(0), static_cast<std::int64_t>(f.content.size()));
}

}  // namespace
}  // namespace orvel_depot_lib::gfile
