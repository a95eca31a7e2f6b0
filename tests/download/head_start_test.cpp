// Queued downloads begin before their turn: while the two files at a time wait at the store, the first
// chunk of a file queued after them is asked for; every file still arrives whole, and a head start that is
// stopped (its task removed, the workers stopped, its file deleted for good) leaves nothing behind.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "app/gfile/download/download_tasks.h"
#include "app/gfile/download/download_worker.h"
#include "app/gfile/download/local_paths.h"
#include "app/gfile/service/permanent_delete.h"
#include "tests/download/download_fixture.h"

namespace orvel_depot_lib::gfile {
namespace {

using test::LocalServer;
using test::random_content;
using test::read_file;
using test::service_text;

constexpr std::uint64_t CHUNK = 64 * 1024;
// Long enough for any loaded machine; only a missing request waits it out.
constexpr auto ARRIVAL = std::chrono::seconds(30);

// A store of the test's own serving the chunk objects it is given ("<object key>/<i>", the last two path
// segments) that holds every GET of the files it is told to hold until it is opened, and tells the test
// which objects were asked for. Deletions succeed.
class HoldingStore {
 public:
  explicit HoldingStore(std::map<std::string, std::string> objects)
      : objects_(std::move(objects)),
        server_([this](const auto& req, auto& res) { handle(req, res); }, service_text("local_cert"),
                service_text("local_key")) {}
  ~HoldingStore() { open(); }

  int port() const { return server_.port(); }
  void hold(const std::string& object_key) {
    const std::lock_guard lock(mutex_);
    held_.insert(object_key);
  }
  void open() {
    {
      const std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  // Whether chunk `key` ("<object key>/<i>") was asked for, waiting for it at most ARRIVAL.
  bool asked_for(const std::string& key) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, ARRIVAL, [&] { return asked_.contains(key); });
  }

 private:
  void handle(const httplib::Request& req, httplib::Response& res) {
    const auto index_at = req.path.rfind('/');
    const auto file_at = req.path.rfind('/', index_at - 1);
    const std::string object_key = req.path.substr(file_at + 1, index_at - file_at - 1);
    const std::string key = req.path.substr(file_at + 1);
    if (req.method == "DELETE") {
      res.status = 204;
      return;
    }
    {
      std::unique_lock lock(mutex_);
      asked_.insert(key);
      changed_.notify_all();
      if (held_.contains(object_key)) changed_.wait(lock, [&] { return open_; });
    }
    const auto it = objects_.find(key);
    if (it == objects_.end()) {
      res.status = 404;
      return;
    }
    res.set_content(it->second, "application/octet-stream");
  }

  const std::map<std::string, std::string> objects_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::string> asked_;
  std::set<std::string> held_;
  bool open_ = false;
  LocalServer server_;  // the last member: it serves once the others exist
};

class HeadStarts : public test::DownloadCatalog {
 protected:
  // Three files of two chunks on a HoldingStore that holds the first two (`running`) and, when
  // `hold_third`, the third; the first two are queued and wait at the store, then the third is queued.
  void queue_behind_two_held(bool hold_third, const std::string& prefix = "h") {
    std::map<std::string, std::string> objects;
    for (int i = 0; i < 3; ++i) {
      files_.push_back(add_file(prefix + std::to_string(i) + ".bin", random_content(CHUNK + 1000 * (i + 1), 60 + i), "0",
                                "bin", CHUNK));
      for (std::uint64_t c = 0; c < 2; ++c) objects[key_of(files_.back(), c)] = sealed_chunk(files_.back(), c);
    }
    store_ = std::make_unique<HoldingStore>(std::move(objects));
    for (int i = 0; i < (hold_third ? 3 : 2); ++i) store_->hold(*files_[i].info.object_key);
    for (const auto& f : files_) move_to_local_store(f, store_->port());
    for (int i = 0; i < 2; ++i) create_file_download_task(ctx(), download_root().string(), files_[i].id, *files_[i].info.size);
    ASSERT_TRUE(store_->asked_for(key_of(files_[0], 0)));
    ASSERT_TRUE(store_->asked_for(key_of(files_[1], 0)));
    create_file_download_task(ctx(), download_root().string(), files_[2].id, *files_[2].info.size);
  }
  static std::string key_of(const test::StoredFile& f, std::uint64_t chunk) {
    return *f.info.object_key + "/" + std::to_string(chunk);
  }
  std::string task_of(const test::StoredFile& f) {
    for (const auto& t : tasks()) {
      if (t.file_id == f.id) return *t.id;
    }
    return {};
  }
  // The names in the file's chunk folder that are temporaries.
  std::vector<std::string> temporaries_of(const test::StoredFile& f) {
    std::vector<std::string> found;
    for (const auto& name : names_in(chunk_dir(f.id))) {
      if (name.find(".tmp-") != std::string::npos) found.push_back(name);
    }
    return found;
  }

  std::vector<test::StoredFile> files_;
  std::unique_ptr<HoldingStore> store_;
};

TEST_F(HeadStarts, AFileQueuedWhileBothWorkersWaitAtTheStoreIsAskedForBeforeEitherEnds) {
  queue_behind_two_held(false);
  // The two running files are still held: only a head start can ask for the third file now.
  EXPECT_TRUE(store_->asked_for(key_of(files_[2], 0))) << "the third file waited for a worker";
  store_->open();
  wait_for_tasks();
  for (const auto& t : tasks()) EXPECT_EQ(t.status, TASK_DONE) << t.err_msg.value_or("");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(read_file(download_root() / ("h" + std::to_string(i) + ".bin")), files_[i].content);
    for (std::uint64_t c = 0; c < 2; ++c) {
      EXPECT_EQ(read_file(chunk_dir(files_[i].id) / encrypted_chunk_name(files_[i].id, c)), sealed_chunk(files_[i], c));
    }
    EXPECT_EQ(temporaries_of(files_[i]), std::vector<std::string>{});
  }
}

// A head start held at the store and stopped: its GET is cut off, no chunk file of it comes and no
// temporary stays, whatever stopped it.
TEST_F(HeadStarts, AStoppedHeadStartLeavesNothing) {
  // Stopping the workers leaves the running tasks waiting, so it comes last.
  enum class Stop { RemoveTask, DeleteForGood, StopWorkers };
  for (const Stop stop : {Stop::RemoveTask, Stop::DeleteForGood, Stop::StopWorkers}) {
    SCOPED_TRACE(static_cast<int>(stop));
    files_.clear();
    queue_behind_two_held(true, "s" + std::to_string(static_cast<int>(stop)) + "-");
    ASSERT_TRUE(store_->asked_for(key_of(files_[2], 0)));
    const test::StoredFile third = files_[2];
    switch (stop) {
      case Stop::RemoveTask:
        ASSERT_TRUE(delete_downloading_task(ctx(), task_of(third)));
        break;
      case Stop::StopWorkers:
        stop_download_workers(ctx());
        break;
      case Stop::DeleteForGood:
        ASSERT_TRUE(delete_file_complete(ctx(), third.id));
        break;
    }
    // Had the head start gone on, its chunk would come now; the workers end only once it has.
    store_->open();
    if (stop != Stop::StopWorkers) wait_for_tasks();
    stop_download_workers(ctx());
    std::error_code ec;
    EXPECT_FALSE(std::filesystem::exists(chunk_dir(third.id) / encrypted_chunk_name(third.id, 0), ec));
    for (const auto& f : files_) EXPECT_EQ(temporaries_of(f), std::vector<std::string>{});
    store_.reset();
  }
}

}  // namespace
}  // namespace orvel_depot_lib::gfile
