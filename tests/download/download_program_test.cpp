// Downloads through the program itself: files uploaded over its bridge into catalog folders come back
// bit-exact below its download root, and its stream route answers ranges of them (an empty file too)
// at once, with headers that match the bytes; a download cut off by the end of its run is taken up by
// the next run once it is unlocked.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sqlite3.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include "tests/upload/program_fixture.h"

namespace orvel_depot_lib::test {
namespace {

using nlohmann::json;

constexpr std::uint64_t MIB4 = 4'194'304;

class DownloadProgram : public SetUpProgram {
 protected:
  std::filesystem::path download_root() const { return download_root_of(home_); }
  httplib::Result stream(const std::string& id, const httplib::Headers& headers = {}) {
    httplib::Client client("127.0.0.1", run_->port());
    // A route that never answers fails here instead of holding the test.
    client.set_read_timeout(5, 0);
    httplib::Headers all = headers;
    all.emplace("X-Orvel-Token", run_->token());
    return client.Get("/__ovd/stream/" + id, all);
  }
};

TEST_F(DownloadProgram, UploadedFilesOfEverySizeComeBackBitExactInTheirFoldersAndStream) {
  const std::string top = folder("0", "Top");
  const std::string inner = folder(top, "Inner");
  const std::vector<std::pair<std::string, std::filesystem::path>> places{{"0", ""}, {top, "Top"}, {inner, "Top/Inner"}};
  const std::vector<std::uint64_t> sizes{0, 1, 16383, 16384, 16385, MIB4 - 1, MIB4, MIB4 + 1, 3 * MIB4 + 5};
  std::map<std::uint64_t, std::string> contents;
  std::map<std::uint64_t, std::filesystem::path> expected_at;
  std::map<std::string, json> paths_by_folder;
  for (std::size_t n = 0; n < sizes.size(); ++n) {
    const std::uint64_t size = sizes[n];
    const auto& [pid, below] = places[n % places.size()];
    const std::string name = "s" + std::to_string(size) + ".bin";
    contents[size] = random_content(size, static_cast<unsigned>(size) + 3);
    write_file(sources_.path() / name, contents[size]);
    paths_by_folder[pid].push_back((sources_.path() / name).string());
    expected_at[size] = download_root() / below / name;
  }
  for (const auto& [pid, paths] : paths_by_folder) {
    ASSERT_EQ(run_->call("upload_files", {{"filePaths", paths}, {"toFolderId", pid}}).value("code", ""), "SUCCESS");
  }
  ASSERT_TRUE(eventually([&] { return all_done(catalog_, "file_upload_task", sizes.size()); }, 120s))
      << run_->output().substr(0, 4000);

  std::map<std::uint64_t, std::string> id_of_size;
  json roots = json::array({top});
  for (const auto& row : catalog_.rows("select id, pid, size from file_info where file_type != 0")) {
    id_of_size[std::stoull(row[2])] = row[0];
    if (row[1] == "0") roots.push_back(row[0]);
  }
  ASSERT_EQ(id_of_size.size(), sizes.size());
  ASSERT_EQ(run_->call("download_files", {{"fileIdList", roots}}).value("code", ""), "SUCCESS");
  ASSERT_TRUE(eventually([&] { return all_done(catalog_, "file_download_task", sizes.size()); }, 120s))
      << run_->output().substr(0, 4000);
  for (std::uint64_t size : sizes) {
    SCOPED_TRACE(size);
    EXPECT_TRUE(read_file(expected_at[size]) == contents[size]);
  }

  // An empty file: a whole answer of no bytes, and no range can be satisfied.
  auto whole = stream(id_of_size[0]);
  ASSERT_TRUE(whole) << "no answer";
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->get_header_value("Content-Length"), "0");
  EXPECT_TRUE(whole->body.empty());
  auto ranged = stream(id_of_size[0], {{"Range", "bytes=0-0"}});
  ASSERT_TRUE(ranged) << "no answer";
  EXPECT_EQ(ranged->status, 416);
  EXPECT_EQ(ranged->get_header_value("Content-Range"), "bytes */0");
  EXPECT_TRUE(ranged->body.empty());

  // A range across a chunk edge of a larger file is cut at the edge, and says so.
  const std::uint64_t big = 3 * MIB4 + 5;
  auto cut = stream(id_of_size[big], {{"Range", "bytes=" + std::to_string(MIB4 - 10) + "-" + std::to_string(MIB4 + 10)}});
  ASSERT_TRUE(cut) << "no answer";
  EXPECT_EQ(cut->status, 206);
  EXPECT_EQ(cut->get_header_value("Content-Range"),
            "bytes " + std::to_string(MIB4 - 10) + "-" + std::to_string(MIB4 - 1) + "/" + std::to_string(big));
  EXPECT_EQ(cut->get_header_value("Content-Length"), "10");
  EXPECT_EQ(cut->body, contents[big].substr(MIB4 - 10, 10));
  // Without a range, the whole file, exactly as long as announced.
  auto all = stream(id_of_size[MIB4 + 1]);
  ASSERT_TRUE(all) << "no answer";
  EXPECT_EQ(all->status, 200);
  EXPECT_EQ(all->get_header_value("Content-Length"), std::to_string(MIB4 + 1));
  EXPECT_TRUE(all->body == contents[MIB4 + 1]);
  run_->stop();
}

// A store of the test's own on 127.0.0.1 that serves chunk objects copied from s3rver ("<object key>/<i>"
// as the last two path segments) and, until it is opened, holds back the answer for every chunk index
// from `held_from` on, so that a run can be ended at a known point of a download.
class GatedStore {
 public:
  GatedStore(std::map<std::string, std::string> objects, std::uint64_t held_from)
      : objects_(std::move(objects)), held_from_(held_from) {
    // Answers released after the program is gone write to dead connections: that must end in EPIPE,
    // not in a SIGPIPE for the test. The server's threads inherit the mask from this thread.
    sigset_t pipe_signal, before;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
    server_ = std::make_unique<LocalServer>(
        [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); },
        service_text("local_cert"), service_text("local_key"));
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
  ~GatedStore() {
    {
      std::lock_guard lock(mutex_);
      ending_ = true;
    }
    changed_.notify_all();
    server_.reset();
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  // Requests that reached the gate while it was closed.
  int held() {
    std::lock_guard lock(mutex_);
    return held_;
  }
  int port() const { return server_->port(); }

 private:
  void answer(const httplib::Request& req, httplib::Response& res) {
    const std::string& path = req.path;
    const auto last = path.rfind('/');
    const auto before =
        last == std::string::npos || last == 0 ? std::string::npos : path.rfind('/', last - 1);
    const auto it = before == std::string::npos ? objects_.end() : objects_.find(path.substr(before + 1));
    if (it == objects_.end()) {
      res.status = 404;
      return;
    }
    if (std::stoull(path.substr(last + 1)) >= held_from_) {
      std::unique_lock lock(mutex_);
      if (!open_) ++held_;
      changed_.wait(lock, [&] { return open_ || ending_; });
      if (!open_) return;
    }
    res.set_content(it->second, "application/octet-stream");
  }

  const std::map<std::string, std::string> objects_;
  const std::uint64_t held_from_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  bool ending_ = false;
  int held_ = 0;
  std::unique_ptr<LocalServer> server_;
};

// Temporaries that cut-off fetches left in the download working folders are gone once the next run has
// started, before anything is unlocked or asked for; the chunk files beside them stay.
TEST_F(DownloadProgram, TheNextStartRemovesTheTemporariesOfCutOffFetches) {
  const std::filesystem::path working = std::filesystem::path(app_folders_of(home_).cache_dir) / "download";
  const std::string id = "01JCUTOFFCUTOFFCUTOFFCUT00";
  const std::vector<std::string> left{id + "_0.enc.tmp-0123456789abcdef", id + "_15.dat.tmp-fedcba9876543210"};
  run_->stop();
  std::filesystem::create_directories(working / id);
  for (const auto& name : left) write_file(working / id / name, "cut off");
  write_file(working / id / (id + "_1.enc"), "whole");
  run_ = std::make_unique<ProgramRun>(home_);
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(working / id)) {
    found.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(found, std::vector<std::string>{id + "_1.enc"});
  run_->stop();
}

// Runs that end in the middle of a download: a file's chunk objects served by a GatedStore, and a run
// that downloads the file until the gate holds it back.
class CutOffDownload : public DownloadProgram {
 protected:
  // The temporaries beside the destination `name` in `dir`.
  static std::vector<std::string> temporaries(const std::filesystem::path& dir, const std::string& name) {
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(dir, ec);
         !ec && it != std::filesystem::directory_iterator(); ++it) {
      const std::string file = it->path().filename().string();
      if (file.rfind(name + ".tmp-", 0) == 0) found.push_back(file);
    }
    return found;
  }
  // Points every store of the stopped program at 127.0.0.1:port.
  void move_stores(int port) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(catalog_.path().c_str(), &db), SQLITE_OK);
    const std::string sql = "update store_info set endpoint = '127.0.0.1:" + std::to_string(port) + "'";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  std::vector<std::vector<std::string>> download_tasks() {
    return catalog_.rows("select id, status from file_download_task");
  }
  // How many times the running download list has been read so far.
  std::size_t running_list_reads() {
    const std::string log = run_->output();
    const std::string read = "from file_download_task where status in (0,4,8)";
    std::size_t n = 0;
    for (auto at = log.find(read); at != std::string::npos; at = log.find(read, at + 1)) ++n;
    return n;
  }

  // Uploads `content` (`chunks` chunks) as `name` into folder `pid`, ends the run, and points the
  // stores at a GatedStore that serves the file's chunk objects, holding back chunk `held_from` on; the
  // file's id.
  std::string upload_behind_gate(const std::string& pid, const std::string& name, const std::string& content,
                                 std::uint64_t chunks, std::uint64_t held_from) {
    write_file(sources_.path() / name, content);
    EXPECT_EQ(run_->call("upload_files", {{"filePaths", {(sources_.path() / name).string()}}, {"toFolderId", pid}})
                  .value("code", ""),
              "SUCCESS");
    EXPECT_TRUE(eventually([&] { return all_done(catalog_, "file_upload_task", 1); }, 120s))
        << run_->output().substr(0, 4000);
    const auto file = catalog_.rows("select id, object_key from file_info where file_type != 0");
    if (file.size() != 1) {
      ADD_FAILURE() << "expected one uploaded file";
      return "";
    }
    std::map<std::string, std::string> objects;
    for (std::uint64_t i = 0; i < chunks; ++i) {
      const std::string key = file[0][1] + "/" + std::to_string(i);
      auto object = bucket_->object(key);
      EXPECT_TRUE(object) << key;
      if (object) objects[key] = std::move(*object);
    }
    run_->stop();
    store_ = std::make_unique<GatedStore>(std::move(objects), held_from);
    move_stores(store_->port());
    return file[0][0];
  }

  // A new run, unlocked, downloads file `id` until the gate holds it back, with the one temporary beside
  // its destination `name` in `dir` and the task at 4.
  void download_until_held(const std::string& id, const std::filesystem::path& dir, const std::string& name) {
    ASSERT_NO_FATAL_FAILURE(restart());
    ASSERT_EQ(run_->call("download_files", {{"fileIdList", {id}}}).value("code", ""), "SUCCESS");
    ASSERT_TRUE(eventually(
        [&] {
          const auto tasks = download_tasks();
          return store_->held() > 0 && temporaries(dir, name).size() == 1 && tasks.size() == 1 &&
                 tasks[0][1] == "4";
        },
        60s))
        << run_->output().substr(0, 4000);
  }

  // A new run, unlocked, once the gate is open: it takes the download up and ends it.
  void take_up_after_unlock() {
    store_->open();
    ASSERT_NO_FATAL_FAILURE(restart());
    ASSERT_TRUE(eventually([&] { return all_done(catalog_, "file_download_task", 1); }, 60s))
        << run_->output().substr(0, 4000);
  }

  std::unique_ptr<GatedStore> store_;
};

// Ends a run in the middle of a download, with SIGTERM (a user's shutdown) or SIGKILL (a crash).
class DownloadResume : public CutOffDownload, public ::testing::WithParamInterface<int> {};

TEST_P(DownloadResume, ACutOffDownloadIsTakenUpAfterTheNextUnlockAndArrivesWhole) {
  constexpr std::uint64_t SIZE = 6 * MIB4;
  const std::string top = folder("0", "Top");
  const std::string content = random_content(SIZE, 21);
  const std::string id = upload_behind_gate(top, "big.bin", content, 6, 2);
  ASSERT_FALSE(id.empty());

  // The second run fetches the first two chunks and waits for the third when it ends.
  const std::filesystem::path dir = download_root() / "Top";
  download_until_held(id, dir, "big.bin");
  // Asking again while the download runs makes no second task.
  ASSERT_EQ(run_->call("download_files", {{"fileIdList", {id}}}).value("code", ""), "SUCCESS");
  EXPECT_EQ(download_tasks().size(), 1u);
  if (GetParam() == SIGTERM) {
    run_->stop();  // and the shutdown ends in an orderly way, at once
  } else {
    run_->kill();
  }
  ASSERT_EQ(download_tasks().size(), 1u);
  EXPECT_EQ(download_tasks()[0][1], "4");

  // The next run takes the task up once unlocked, however often the file is asked for again.
  store_->open();
  ASSERT_NO_FATAL_FAILURE(restart());
  ASSERT_EQ(run_->call("download_files", {{"fileIdList", {id}}}).value("code", ""), "SUCCESS");
  ASSERT_EQ(run_->call("query_downloading_task", {{"pageNo", 1}, {"pageSize", 10}}).value("code", ""),
            "SUCCESS");
  ASSERT_TRUE(eventually([&] { return all_done(catalog_, "file_download_task", 1); }, 60s))
      << run_->output().substr(0, 4000);
  EXPECT_TRUE(read_file(dir / "big.bin") == content);
  EXPECT_TRUE(temporaries(dir, "big.bin").empty());
  // The running list's monitor stops reading once nothing waits or runs.
  EXPECT_TRUE(eventually(
      [&] {
        const std::size_t reads = running_list_reads();
        std::this_thread::sleep_for(500ms);
        return running_list_reads() == reads;
      },
      10s));
  run_->stop();
}

// The file is renamed and moved into another folder while its download is held back, and the run is
// killed: the next run finds the temporary by its task, under the old name in the old folder, and
// removes it, while the file arrives under its new name.
TEST_F(CutOffDownload, ATemporaryLeftUnderTheOldNameAndFolderGoesWhenTheTaskIsTakenUp) {
  const std::string top = folder("0", "Top");
  const std::string other = folder("0", "Other");
  const std::string content = random_content(3 * MIB4, 22);
  const std::string id = upload_behind_gate(top, "old.bin", content, 3, 1);
  ASSERT_FALSE(id.empty());
  download_until_held(id, download_root() / "Top", "old.bin");
  ASSERT_EQ(run_->call("rename_file", {{"fileId", id}, {"name", "new.bin"}}).value("code", ""), "SUCCESS");
  ASSERT_EQ(run_->call("move_files", {{"fileIds", {id}}, {"toFileId", other}}).value("code", ""), "SUCCESS");
  run_->kill();

  take_up_after_unlock();
  EXPECT_TRUE(read_file(download_root() / "Other" / "new.bin") == content);
  EXPECT_TRUE(temporaries(download_root() / "Other", "new.bin").empty());
  EXPECT_EQ(temporaries(download_root() / "Top", "old.bin"), std::vector<std::string>{});
  run_->stop();
}

INSTANTIATE_TEST_SUITE_P(Signals, DownloadResume, ::testing::Values(SIGTERM, SIGKILL),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == SIGTERM ? "Term" : "Kill";
                         });

}  // namespace
}  // namespace orvel_depot_lib::test
