// Transfer lists, their progress events, task removal and the trash, through the program itself: its
// bridge, its workers and s3rver over TLS.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <limits>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "tests/upload/program_fixture.h"

namespace orvel_depot_lib::test {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t MIB = 1 << 20;

// The program's event stream, listened to for one event name, read on a thread of its own. Each event
// is kept with the moment it arrived.
class EventStream {
 public:
  EventStream(ProgramRun& run, const std::string& event) : client_("127.0.0.1", run.port()) {
    client_.set_default_headers({{"X-Orvel-Token", run.token()}});
    client_.set_read_timeout(120, 0);
    thread_ = std::thread([this] {
      client_.Get("/__ovd/events", [this](const char* data, std::size_t size) {
        take(std::string(data, size));
        return !stop_.load();
      });
    });
    EXPECT_EQ(run.post("event.listen", {{"event", event}})->status, 200);
  }
  ~EventStream() {
    stop_ = true;
    client_.stop();
    thread_.join();
  }
  std::vector<std::pair<Clock::time_point, json>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  // Splits the stream into "data: …" lines; each carries one event's name and payload.
  void take(const std::string& piece) {
    std::lock_guard lock(mutex_);
    pending_ += piece;
    for (std::size_t end; (end = pending_.find('\n')) != std::string::npos; pending_.erase(0, end + 1)) {
      const std::string line = pending_.substr(0, end);
      if (line.rfind("data:", 0) != 0) continue;
      auto message = json::parse(line.substr(5), nullptr, false);
      if (!message.is_object() || !message.contains("payload")) continue;
      events_.emplace_back(Clock::now(), std::move(message["payload"]));
    }
  }

  httplib::Client client_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string pending_;
  std::vector<std::pair<Clock::time_point, json>> events_;
};

class TransferProgram : public SetUpProgram {
 protected:
  bool has_object(const std::string& key) { return bucket_->object(key).has_value(); }
  // Every regular file below the download root whose name is `name`.
  std::vector<std::filesystem::path> downloaded(const std::string& name) {
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(home_.path() / "data", ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_regular_file() && it->path().filename() == name) found.push_back(it->path());
    }
    return found;
  }
};

TEST_F(TransferProgram, RunningListPushesProgressUntilTheUploadIsDone) {
  EventStream stream(*run_, "uploading_progress");
  start_upload("big.bin", 256 * MIB);  // long enough for a run of events on a fast machine
  ASSERT_TRUE(eventually([&] { return !catalog_.rows("select id from file_upload_task").empty(); }, 10s));
  const json first = run_->data("query_uploading_task", {{"pageNo", 1}, {"pageSize", 10}});
  EXPECT_EQ(first["total"], 1);
  EXPECT_EQ(first["records"][0]["name"], "big.bin");

  ASSERT_TRUE(eventually([&] { return catalog_.scalar("select status from file_upload_task") == "1"; }, 180s));
  // The monitor stops once its page holds nothing that waits or runs: no events after that. Its last page
  // is empty, or, when the upload ended between the page's read and its progress look-up, holds the task
  // as it ended (done, every byte sent).
  const auto nothing_waits_or_runs = [](const json& page) {
    return std::none_of(page["records"].begin(), page["records"].end(),
                        [](const json& r) { return r["status"] == 0 || r["status"] == 3; });
  };
  ASSERT_TRUE(eventually(
      [&] {
        auto events = stream.events();
        return !events.empty() && nothing_waits_or_runs(events.back().second);
      },
      10s));
  std::this_thread::sleep_for(1s);
  const auto events = stream.events();
  EXPECT_TRUE(nothing_waits_or_runs(events.back().second));
  for (const auto& r : events.back().second["records"]) {
    EXPECT_EQ(r["status"], 1);
    EXPECT_EQ(r["uploaded_bytes"], r["cipher_size"]);
  }

  std::uint64_t last_sent = 0;
  std::vector<double> gaps_ms;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (i > 0) gaps_ms.push_back(std::chrono::duration<double, std::milli>(events[i].first - events[i - 1].first).count());
    for (const auto& r : events[i].second["records"]) {
      const std::uint64_t sent = r["uploaded_bytes"];
      EXPECT_GE(sent, last_sent) << "sent bytes went back";
      EXPECT_LE(sent, r["cipher_size"].get<std::uint64_t>());
      last_sent = sent;
    }
  }
  ASSERT_GE(gaps_ms.size(), 5u) << "the upload gave too few events to measure";
  std::sort(gaps_ms.begin(), gaps_ms.end());
  const double median = gaps_ms[gaps_ms.size() / 2];
  // Paced by the monitor's cycle, neither a flood nor a stall; the bound above leaves room for a
  // loaded machine, where each cycle's page read takes longer (a median of 300 ms seen at load 30).
  EXPECT_GE(median, 50.0);
  EXPECT_LE(median, 1000.0);
  EXPECT_GT(last_sent, 50 * MIB);

  const json finished = run_->data("query_upload_finish_task", {{"pageNo", 1}, {"pageSize", 10}});
  EXPECT_EQ(finished["total"], 1);
  EXPECT_EQ(finished["records"][0]["status"], 1);
  EXPECT_EQ(run_->data("query_uploading_task", {{"pageNo", 0}, {"pageSize", 0}})["records"], json::array());

  // Pages out of range: past the last page, and numbers at the top of the unsigned range, answer an
  // empty page with the real total.
  const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
  const std::pair<std::uint64_t, std::uint64_t> pages[] = {{2, 10}, {top, 10}, {top, top}, {1, top}};
  for (const auto& [no, size] : pages) {
    SCOPED_TRACE(std::to_string(no) + " " + std::to_string(size));
    const json page = run_->data("query_upload_finish_task", {{"pageNo", no}, {"pageSize", size}});
    EXPECT_EQ(page["total"], 1);
    EXPECT_EQ(page["records"].size(), no == 1 ? 1u : 0u);
  }
}

TEST_F(TransferProgram, CancellingARunningUploadRemovesItsFileAndChunks) {
  start_upload("cancel.bin", 100 * MIB);
  std::string task_id;
  ASSERT_TRUE(eventually(
      [&] {
        const json page = run_->data("query_uploading_task", {{"pageNo", 1}, {"pageSize", 10}});
        if (page["records"].empty() || page["records"][0]["status"] != 3 || page["records"][0]["uploaded_bytes"] == 0) {
          return false;
        }
        task_id = page["records"][0]["id"];
        return true;
      },
      60s));
  const std::string key = catalog_.scalar("select object_key from file_info");
  ASSERT_FALSE(key.empty());
  EXPECT_EQ(run_->data("delete_uploading_task", {{"taskId", task_id}}), "OK");
  EXPECT_TRUE(catalog_.rows("select id from file_upload_task").empty());
  EXPECT_TRUE(catalog_.rows("select id from file_info").empty());
  EXPECT_TRUE(catalog_.rows("select id from file_meta").empty());
  // The worker stopped before its next chunk: nothing of the file is in the bucket, also a while later.
  std::this_thread::sleep_for(2s);
  for (int i = 0; i < 25; ++i) EXPECT_FALSE(has_object(key + "/" + std::to_string(i))) << "chunk " << i;

  EXPECT_EQ(run_->data("delete_uploading_task", {{"taskId", task_id}}), "OK");  // a second removal changes nothing
  EXPECT_EQ(run_->data("delete_uploading_task", {{"taskId", ""}}), "OK");
}

TEST_F(TransferProgram, CancellingADownloadKeepsTheFileForALaterDownload) {
  const std::string id = upload("keep.bin", 40 * MIB, 120s);
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(run_->call("download_files", {{"fileIdList", {id}}}).value("code", ""), "SUCCESS");
  std::string task_id;
  ASSERT_TRUE(eventually(
      [&] {
        auto rows = catalog_.rows("select id, status from file_download_task");
        if (rows.empty()) return false;
        task_id = rows[0][0];
        return true;
      },
      30s));
  const json running = run_->data("query_downloading_task", {{"pageNo", 1}, {"pageSize", 10}});
  ASSERT_EQ(running["total"], 1);
  EXPECT_EQ(running["records"][0]["file_id"], id);
  EXPECT_EQ(running["records"][0]["name"], "keep.bin");

  // Each removal knows only its own list: the id of a task of the other list changes nothing.
  const std::string upload_task_id = catalog_.scalar("select id from file_upload_task");
  ASSERT_FALSE(upload_task_id.empty());
  EXPECT_EQ(run_->data("delete_uploading_task", {{"taskId", task_id}}), "OK");
  EXPECT_EQ(run_->data("delete_downloading_task", {{"taskId", upload_task_id}}), "OK");
  EXPECT_EQ(catalog_.scalar("select count(*) from file_download_task"), "1");
  EXPECT_EQ(catalog_.scalar("select count(*) from file_upload_task"), "1");
  EXPECT_EQ(catalog_.scalar("select status from file_info where id = '" + id + "'"), "1");

  EXPECT_EQ(run_->data("delete_downloading_task", {{"taskId", task_id}}), "OK");
  EXPECT_TRUE(catalog_.rows("select id from file_download_task").empty());
  EXPECT_EQ(catalog_.scalar("select status from file_info where id = '" + id + "'"), "1");
  EXPECT_TRUE(has_object(object_key_of(id) + "/0"));
  // The fetches in flight at the removal run to their end (each thread stops before its next chunk), and
  // then neither the file's temporary nor a fetched chunk's is left behind.
  EXPECT_TRUE(eventually([&] { return local_leftovers().empty(); }, 60s));
  for (const auto& path : local_leftovers()) ADD_FAILURE() << "left behind: " << path;
  for (const auto& path : downloaded("keep.bin")) {
    EXPECT_EQ(std::filesystem::file_size(path), 40 * MIB) << "a partial download was left at " << path;
  }

  EventStream stream(*run_, "downloading_progress");
  EXPECT_EQ(run_->call("download_files", {{"fileIdList", {id}}}).value("code", ""), "SUCCESS");
  run_->data("query_downloading_task", {{"pageNo", 1}, {"pageSize", 10}});
  ASSERT_TRUE(eventually([&] { return catalog_.scalar("select status from file_download_task") == "1"; }, 120s));
  // The download list's monitor ends with an event in which nothing waits or runs.
  ASSERT_TRUE(eventually(
      [&] {
        auto events = stream.events();
        return !events.empty() && events.back().second["records"].empty();
      },
      10s));
  EXPECT_EQ(run_->data("query_downloading_task", {{"pageNo", 1}, {"pageSize", 10}})["total"], 0);
  const auto copies = downloaded("keep.bin");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(std::filesystem::file_size(copies[0]), 40 * MIB);
  const json finished = run_->data("query_download_finish_task", {{"pageNo", 1}, {"pageSize", 10}});
  EXPECT_EQ(finished["records"][0]["file_id"], id);
}

TEST_F(TransferProgram, TrashRestoreAndDeleteForGood) {
  const std::string a = upload("a.txt", 11, 120s);
  const std::string b = upload("b.txt", 22, 120s);
  const std::string c = upload("c.txt", 33, 120s);
  EXPECT_EQ(run_->data("delete_files", {{"fileIds", {a, b, c}}}), "OK");
  EXPECT_EQ(run_->call("delete_files", {{"fileIds", json::array()}})["msg"], "error.invalid.parameter");

  json trash = run_->data("query_to_delete_files");
  ASSERT_EQ(trash["total"], 3);
  std::map<std::string, std::string> trash_id_of;  // file id → trash id
  for (const auto& r : trash["records"]) trash_id_of[r["file_id"]] = r["id"];
  std::set<std::string> names;
  for (const auto& r : trash["records"]) names.insert(r["name"]);
  EXPECT_EQ(names, (std::set<std::string>{"a.txt", "b.txt", "c.txt"}));
  EXPECT_EQ(catalog_.scalar("select count(*) from file_info where status = 2"), "3");

  // Ids that name nothing, or are no ids at all, change nothing.
  const json junk = {"../x", "", "0", std::string(5000, 'A'), a};
  EXPECT_EQ(run_->data("restore_delete_files", {{"ids", junk}}), "OK");
  EXPECT_EQ(run_->data("do_delete_files", {{"ids", junk}, {"isDeleteAll", false}}), "OK");
  EXPECT_EQ(run_->data("query_to_delete_files")["total"], 3);
  EXPECT_EQ(catalog_.scalar("select count(*) from file_info where status = 2"), "3");
  EXPECT_TRUE(has_object(object_key_of(a) + "/0"));
  auto refused = run_->post("restore_delete_files", {{"ids", json::array({1, 2})}});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);

  EXPECT_EQ(run_->data("restore_delete_files", {{"ids", {trash_id_of[a], "01NOTATRASHID0000000000000", a}}}), "OK");
  EXPECT_EQ(catalog_.scalar("select status from file_info where id = '" + a + "'"), "1");

  const std::string key_b = object_key_of(b);
  EXPECT_EQ(run_->data("do_delete_files", {{"ids", {trash_id_of[b], trash_id_of[a]}}, {"isDeleteAll", false}}), "OK");
  EXPECT_TRUE(catalog_.rows("select id from file_info where id = '" + b + "'").empty());
  EXPECT_FALSE(has_object(key_b + "/0"));
  // a's trash row left with its restore; naming it again deletes nothing.
  EXPECT_EQ(catalog_.scalar("select status from file_info where id = '" + a + "'"), "1");
  EXPECT_TRUE(has_object(object_key_of(a) + "/0"));

  const std::string key_c = object_key_of(c);
  EXPECT_EQ(run_->data("do_delete_files", {{"ids", json::array()}, {"isDeleteAll", true}}), "OK");
  EXPECT_EQ(run_->data("query_to_delete_files")["total"], 0);
  EXPECT_FALSE(has_object(key_c + "/0"));
  EXPECT_TRUE(catalog_.rows("select id from file_info where id = '" + c + "'").empty());
}

// A folder goes to the trash as one entry: restored, it comes back with everything below it; deleted for
// good, it takes its whole subtree with it, objects included.
TEST_F(TransferProgram, AFolderTreeGoesToTheTrashAndForGoodAsAWhole) {
  const std::string top = folder("0", "tree");
  const std::string inner = folder(top, "inner");
  ASSERT_FALSE(inner.empty());
  const std::string deep = upload("deep.txt", 55, 120s, inner);
  const std::string key = object_key_of(deep);
  const auto only_trash_entry = [&] {
    const json trash = run_->data("query_to_delete_files");
    EXPECT_EQ(trash["total"], 1);
    EXPECT_EQ(trash["records"][0]["name"], "tree");
    return trash["records"][0]["id"].get<std::string>();
  };

  EXPECT_EQ(run_->data("delete_files", {{"fileIds", {top}}}), "OK");
  EXPECT_EQ(run_->data("restore_delete_files", {{"ids", {only_trash_entry()}}}), "OK");
  EXPECT_EQ(catalog_.scalar("select status || pid from file_info where id = '" + top + "'"), "10");
  EXPECT_EQ(catalog_.scalar("select status || pid from file_info where id = '" + deep + "'"), "1" + inner);
  EXPECT_EQ(run_->data("query_to_delete_files")["total"], 0);

  EXPECT_EQ(run_->data("delete_files", {{"fileIds", {top}}}), "OK");
  EXPECT_EQ(run_->data("do_delete_files", {{"ids", {only_trash_entry()}}, {"isDeleteAll", false}}), "OK");
  EXPECT_EQ(catalog_.scalar("select count(*) from file_info where id in ('" + top + "', '" + inner + "', '" + deep + "')"), "0");
  EXPECT_FALSE(has_object(key + "/0"));
  EXPECT_EQ(run_->data("query_to_delete_files")["total"], 0);
}

// Copies name the objects of their source: deleting one of the two for good, in the trash or not, keeps
// the objects for the other; deleting the last one removes them.
TEST_F(TransferProgram, DeletingForGoodSparesObjectsACopyStillNames) {
  const std::string original = upload("shared.txt", 44, 120s);
  const std::string key = object_key_of(original);
  ASSERT_EQ(run_->call("copy_files", {{"fileIds", {original}}, {"toFileId", "0"}}).value("code", ""), "SUCCESS");
  const std::string copy = catalog_.scalar("select id from file_info where object_key = '" + key + "' and id <> '" + original + "'");
  ASSERT_FALSE(copy.empty());

  EXPECT_EQ(run_->data("delete_files", {{"fileIds", {original}}}), "OK");
  EXPECT_EQ(run_->data("do_delete_files", {{"ids", {trash_id_of(original)}}, {"isDeleteAll", false}}), "OK");
  EXPECT_TRUE(catalog_.rows("select id from file_info where id = '" + original + "'").empty());
  EXPECT_TRUE(has_object(key + "/0")) << "the copy outside the trash still names the objects";

  EXPECT_EQ(run_->data("delete_files", {{"fileIds", {copy}}}), "OK");
  EXPECT_EQ(run_->data("do_delete_files", {{"ids", {trash_id_of(copy)}}, {"isDeleteAll", false}}), "OK");
  EXPECT_TRUE(catalog_.rows("select id from file_info where id = '" + copy + "'").empty());
  EXPECT_FALSE(has_object(key + "/0"));
}

// A kill at any moment of a trash or restore of 1,000 entries leaves each entry either in the trash
// (status 2 with its trash row) or out of it (status 1 without one), never half.
TEST_F(TransferProgram, AKillDuringTrashOrRestoreLeavesNoEntryHalfMoved) {
  // 1,024 files made by the program itself: one upload, then copies of everything, doubling each time.
  upload("kill.txt", 7, 120s);
  for (int round = 0; round < 10; ++round) {
    json all = json::array();
    for (const auto& row : catalog_.rows("select id from file_info")) all.push_back(row[0]);
    ASSERT_EQ(run_->call("copy_files", {{"fileIds", all}, {"toFileId", "0"}}).value("code", ""), "SUCCESS");
  }
  json ids = json::array();
  for (const auto& row : catalog_.rows("select id from file_info where status = 1")) ids.push_back(row[0]);
  ASSERT_EQ(ids.size(), 1024u);

  const auto half_moved = [&] {
    return catalog_.scalar("select count(*) from file_info f where "
                  "(f.status = 2) <> exists (select 1 from file_to_delete d where d.file_id = f.id)");
  };
  const auto trash_ids = [&] {
    json out = json::array();
    for (const auto& row : catalog_.rows("select id from file_to_delete")) out.push_back(row[0]);
    return out;
  };
  // One trash and one restore that run to their end give the lengths of the calls, so that the kills
  // below land inside them rather than before or after.
  const auto timed = [&](const std::string& cmd, const json& args) {
    const auto start = Clock::now();
    EXPECT_EQ(run_->data(cmd, args), "OK");
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  };
  const auto trash_time = timed("delete_files", {{"fileIds", ids}});
  const auto restore_time = timed("restore_delete_files", {{"ids", trash_ids()}});

  for (int round = 0; round < 6; ++round) {
    const bool restoring = round % 2 == 1;
    const double part = 0.3 * (round / 2 + 1);  // 30 %, 60 % and 90 % into each call
    if (round > 0) {
      ASSERT_NO_FATAL_FAILURE(restart());
    }
    // Each killed call starts from the state it changes: all out of the trash, or all in it.
    if (restoring && trash_ids().empty()) {
      EXPECT_EQ(run_->data("delete_files", {{"fileIds", ids}}), "OK");
    }
    if (!restoring && !trash_ids().empty()) {
      EXPECT_EQ(run_->data("restore_delete_files", {{"ids", trash_ids()}}), "OK");
    }
    const json args = restoring ? json{{"ids", trash_ids()}} : json{{"fileIds", ids}};
    const std::string cmd = restoring ? "restore_delete_files" : "delete_files";
    std::thread caller([&] { run_->post(cmd, args); });
    std::this_thread::sleep_for((restoring ? restore_time : trash_time) * part);
    run_->kill();
    caller.join();
    EXPECT_EQ(half_moved(), "0") << "round " << round;
  }
  // The program starts again on what the kills left, and the trash it lists is the files in status 2.
  ASSERT_NO_FATAL_FAILURE(restart());
  EXPECT_EQ(std::to_string(run_->data("query_to_delete_files")["total"].get<int>()),
            catalog_.scalar("select count(*) from file_info where status = 2"));
}

}  // namespace
}  // namespace orvel_depot_lib::test
