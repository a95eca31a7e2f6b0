// The upload queue and what surrounds it: workers that start on first use, the upload command's rows
// (one folder, many concurrent calls), tasks of an earlier run queued again, the task list, and the
// removal of a task while its upload runs.
#include "app/gfile/upload/upload_queue.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <set>

#include "app/gfile/commands/upload_commands.h"
#include "app/gfile/progress.h"
#include "app/gfile/service/folder_entries.h"
#include "app/gfile/upload/chunked_upload.h"
#include "app/gfile/upload/upload_task.h"
#include "app/gfile/upload/upload_task_creation.h"
#include "app/gfile/upload/upload_tasks.h"
#include "tests/upload/program_fixture.h"

namespace orvel_depot_lib::gfile {
namespace {

using test::eventually;
using test::LocalServer;
using test::QueuedFile;
using test::service_text;
using namespace std::chrono_literals;

class UploadQueueTest : public ::testing::Test {
 protected:
  std::string make_folder(const std::string& name, const std::string& pid = "0") {
    auto id = create_dir(catalog_.ctx(), {.name = name, .pid = pid, .is_encrypt = true, .store_id = ""});
    EXPECT_TRUE(id) << (id ? "" : id.error().debug());
    return id ? *id : "";
  }
  std::uint8_t status_of(const QueuedFile& q) {
    auto t = catalog_.task(*q.task.id);
    return t && t->status ? *t->status : 255;
  }

  test::UploadCatalog catalog_;
  runtime::StopSignal stop_;
};

TEST_F(UploadQueueTest, WorkersStartOnFirstUseAndCarryEveryTaskToItsEnd) {
  UploadQueue queue(catalog_.ctx(), stop_);
  EXPECT_FALSE(queue.started());
  std::vector<QueuedFile> files;
  for (int i = 0; i < 3; ++i) {
    files.push_back(catalog_.queue_file("q" + std::to_string(i), test::random_content(30000, i), catalog_.s3_store()));
  }
  queue.send("01NOSUCHTASK00000000000000");  // dropped by its worker, which goes on
  for (const auto& f : files) queue.send(*f.task.id);
  EXPECT_TRUE(queue.started());
  EXPECT_TRUE(eventually([&] { return std::all_of(files.begin(), files.end(), [&](auto& f) { return status_of(f) == 1; }); }, 60s));
  for (const auto& f : files) EXPECT_EQ(catalog_.opened_objects(f, 1), test::random_content(30000, &f - files.data()));
}

TEST_F(UploadQueueTest, AReportAfterShutDownIsWrittenToStandardError) {
  UploadQueue queue(catalog_.ctx(), stop_);
  queue.shut_down();
  ::testing::internal::CaptureStderr();
  queue.report("T1", 5);
  // The channel's error text follows the prefix at once, with no blank between them.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "progress send msg err:sending on a closed channel\n");
  EXPECT_FALSE(queue.started());
}

TEST_F(UploadQueueTest, TasksLeftWaitingOrUploadingAreQueuedAgainOldestFirst) {
  std::vector<QueuedFile> files;
  for (std::uint8_t status : {0, 3, 1, 8}) {
    files.push_back(catalog_.queue_file("r" + std::to_string(status), "x", catalog_.s3_store()));
    ASSERT_TRUE(FileUploadTaskTable::update_status(catalog_.ctx().db, files.back().task, status));
  }
  runtime::StopSignal stopped;
  stopped.request_stop();
  UploadQueue queue(catalog_.ctx(), stopped);
  auto queued = queue_unfinished_uploads(catalog_.ctx(), queue);
  ASSERT_TRUE(queued);
  EXPECT_EQ(*queued, 2u);
}

// Sixteen calls at once, each uploading a different "a.txt" into one folder: sixteen names, no two
// alike.
TEST_F(UploadQueueTest, ConcurrentUploadsOfOneNameIntoOneFolderGetSixteenNames) {
  const std::string folder = make_folder("inbox");
  runtime::StopSignal stopped;
  stopped.request_stop();  // the rows are what matters here, not the uploads
  UploadQueue queue(catalog_.ctx(), stopped);
  std::vector<std::string> paths;
  for (int i = 0; i < 16; ++i) {
    const auto dir = catalog_.source_dir() / ("d" + std::to_string(i));
    std::filesystem::create_directories(dir);
    test::write_file(dir / "a.txt", "text " + std::to_string(i));
    paths.push_back((dir / "a.txt").string());
  }
  std::vector<std::future<std::vector<FileErrorResult>>> calls;
  for (const auto& path : paths) {
    calls.push_back(std::async(std::launch::async, [&, path] {
      return upload_files(catalog_.ctx(), queue, {.file_paths = {path}, .to_folder_id = folder});
    }));
  }
  for (auto& c : calls) EXPECT_TRUE(c.get().empty());
  auto rows = select_rows<FileInfo>(catalog_.ctx().db, "select * from file_info where pid = ?", {db::DbValue(folder)});
  ASSERT_TRUE(rows);
  std::set<std::string> names;
  for (const auto& r : *rows) names.insert(name_string(r));
  std::set<std::string> expected{"a.txt"};
  for (int i = 1; i < 16; ++i) expected.insert("a.txt(" + std::to_string(i) + ")");
  EXPECT_EQ(names, expected);
  auto tasks = select_rows<FileUploadTask>(catalog_.ctx().db, "select * from file_upload_task");
  ASSERT_TRUE(tasks);
  EXPECT_EQ(tasks->size(), 16u);
}

TEST_F(UploadQueueTest, TheCommandAnswersEachBadPathAndWritesNothingForIt) {
  runtime::StopSignal stopped;
  stopped.request_stop();
  UploadQueue queue(catalog_.ctx(), stopped);
  const auto good = catalog_.source_dir() / "photo.JPG";
  test::write_file(good, "jpeg");
  const auto unreadable = catalog_.source_dir() / "secret.txt";
  test::write_file(unreadable, "x");
  std::filesystem::permissions(unreadable, std::filesystem::perms::none);
  const bool root = ::geteuid() == 0;  // root reads any file
  const auto file_row = catalog_.queue_file("plain.bin", "x", catalog_.s3_store());

  struct Case {
    std::string path, folder, key;
  };
  std::vector<Case> cases{
      {(catalog_.source_dir() / "missing.txt").string(), "0", "error.io.error"},
      {catalog_.source_dir().string(), "0", "error.io.error"},
      {(catalog_.source_dir() / "..").string(), "0", "error.invalid.parameter"},
      {good.string(), "01ARZ3NDEKTSV4RRFFQ69G5FAV", "error.gfile.file.not.exists"},
      {good.string(), *file_row.info.id, "error.gfile.dest.file.invalid"},
      {good.string(), "../etc", "error.invalid.parameter"},
  };
  if (!root) cases.push_back({unreadable.string(), "0", "error.io.error"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " -> " + c.folder);
    const auto failed = upload_files(catalog_.ctx(), queue, {.file_paths = {c.path}, .to_folder_id = c.folder});
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].file_name, file_name_of(c.path));
    EXPECT_EQ(failed[0].error_msg, c.key);
  }
  auto count = [&](const std::string& table) {
    auto rows = catalog_.ctx().db.query("select count(1) as n from " + table);
    const auto* n = rows && !rows->empty() ? (*rows)[0].begin()->second.get_if<std::int64_t>() : nullptr;
    return n ? *n : std::int64_t{-1};
  };
  EXPECT_EQ(count("file_info"), 1) << "only the row made by the fixture";
  EXPECT_EQ(count("file_upload_task"), 1);

  // A picture gets its thumbnail job; the failure list stays empty.
  EXPECT_TRUE(upload_files(catalog_.ctx(), queue, {.file_paths = {good.string()}, .to_folder_id = "0"}).empty());
  EXPECT_EQ(count("async_task_info"), 1);
  EXPECT_EQ(file_name_of(R"(C:\Users\me\a.png)"), "a.png");
}

// A FIFO, a socket and a device are no files to upload: each is answered at once as failed, and
// nothing is written or queued for it. Opening a FIFO for reading waits for a writer, so a call that
// has not answered in time is released by opening the FIFO's writing end.
TEST_F(UploadQueueTest, SourcesThatAreNoRegularFilesAreRefusedWithoutWaitingOnThem) {
  runtime::StopSignal stopped;
  stopped.request_stop();
  UploadQueue queue(catalog_.ctx(), stopped);
  const auto fifo = catalog_.source_dir() / "pipe.mp4";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto socket_path = catalog_.source_dir() / "sock.bin";
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.string().size(), sizeof(address.sun_path));
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);

  for (const std::string& path : {fifo.string(), socket_path.string(), std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    auto call = std::async(std::launch::async, [&] {
      return upload_files(catalog_.ctx(), queue, {.file_paths = {path}, .to_folder_id = "0"});
    });
    const bool answered = call.wait_for(5s) == std::future_status::ready;
    EXPECT_TRUE(answered) << "the call waits on its source";
    if (!answered) ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK));
    const auto failed = call.get();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].file_name, file_name_of(path));
    EXPECT_EQ(failed[0].error_msg, "error.io.error");
  }
  ::close(sock);
  auto rows = select_rows<FileInfo>(catalog_.ctx().db, "select * from file_info");
  ASSERT_TRUE(rows);
  EXPECT_TRUE(rows->empty());
  auto tasks = select_rows<FileUploadTask>(catalog_.ctx().db, "select * from file_upload_task");
  ASSERT_TRUE(tasks);
  EXPECT_TRUE(tasks->empty());
  EXPECT_FALSE(queue.started()) << "nothing was queued";
}

TEST_F(UploadQueueTest, TheTaskListShowsFilesAndLiveProgress) {
  const QueuedFile a = catalog_.queue_file("listed.mp4", "x", catalog_.s3_store());
  const QueuedFile gone = catalog_.queue_file("gone.bin", "x", catalog_.s3_store());
  ASSERT_TRUE(FileInfoTable::delete_by_column(catalog_.ctx().db, "id", db::DbValue(*gone.info.id)));
  progress_start(*a.task.id, 17);
  progress_add(*a.task.id, 9);
  PagedResult<FileUploadTask> page;
  page.records = {a.task, gone.task};
  page.total = 2;
  auto listed = handle_query_upload_task_result(catalog_.ctx(), page, 0, 0);
  progress_remove(*a.task.id);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->total, 2u);
  EXPECT_EQ(listed->page_no, 1u);
  EXPECT_EQ(listed->page_size, 10u);
  ASSERT_EQ(listed->records.size(), 1u);
  const auto& r = listed->records[0];
  EXPECT_EQ(r.name, "listed.mp4");
  EXPECT_EQ(r.uploaded_bytes, 9u);
  EXPECT_EQ(r.cipher_size, 17u);
  EXPECT_EQ(r.err_msg, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(handle_query_upload_task_result(catalog_.ctx(), {}, 3, 5)->records.empty());
}

// A page read while a run was going, listed after the run ended: its row and not the stale copy says how
// the task stands, so the list never shows a running upload that fell back to nothing sent.
TEST_F(UploadQueueTest, ATaskThatEndedSinceItsPageWasReadIsListedAsItEnded) {
  const QueuedFile q = catalog_.queue_file("ending.bin", "x", catalog_.s3_store());
  auto& db = catalog_.ctx().db;
  ASSERT_TRUE(FileUploadTaskTable::update_status(db, q.task, TASK_UPLOADING, ""));
  auto running = FileUploadTaskTable::select_by_id(db, *q.task.id);
  ASSERT_TRUE(running && *running);
  PagedResult<FileUploadTask> page;
  page.records = {**running};
  page.total = 1;
  ASSERT_TRUE(FileUploadTaskTable::update_status(db, **running, TASK_DONE, ""));  // the run ends, its entry goes

  auto listed = handle_query_upload_task_result(catalog_.ctx(), page, 1, 10);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->records.size(), 1u);
  EXPECT_EQ(listed->records[0].status, TASK_DONE);
  ASSERT_TRUE(listed->records[0].cipher_size);
  EXPECT_EQ(listed->records[0].uploaded_bytes, *listed->records[0].cipher_size);
}

// Removing an unfinished task while its chunks are on the wire: the removal cuts the chunks in flight
// off and returns only once the upload has ended, the upload stops before the chunks after them, and
// nothing of the file stays in the store or the catalog.
TEST_F(UploadQueueTest, RemovingARunningTaskStopsItsUploadBeforeTheNextChunk) {
  std::mutex m;
  std::condition_variable cv;
  bool put_seen = false, release = false;
  std::vector<std::string> requests;
  LocalServer server(
      [&](const httplib::Request& req, httplib::Response& res) {
        std::unique_lock lock(m);
        requests.push_back(req.method + " " + req.path);
        if (req.method == "PUT") {
          put_seen = true;
          cv.notify_all();
          cv.wait(lock, [&] { return release; });
        }
        res.status = req.method == "DELETE" ? 204 : 200;
      },
      service_text("local_cert"), service_text("local_key"));
  const std::string store = catalog_.add_store("127.0.0.1:" + std::to_string(server.port()));
  const QueuedFile q =
      catalog_.queue_file("long.bin", test::random_content((CHUNK_PUTS_IN_FLIGHT + 2) * 4'194'304), store);

  auto upload = std::async(std::launch::async, [&] { return handle_upload_file_task(catalog_.ctx(), *q.task.id, {}, stop_); });
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return put_seen; }));
  }
  auto removal = std::async(std::launch::async, [&] { return delete_uploading_task(catalog_.ctx(), *q.task.id); });
  // The store still holds every PUT unanswered: only the cut-off can end them.
  EXPECT_EQ(removal.wait_for(30s), std::future_status::ready) << "the removal cuts the chunks in flight off";
  EXPECT_EQ(upload.wait_for(0s), std::future_status::ready) << "the removal returns once the upload has ended";
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  EXPECT_TRUE(upload.get());
  EXPECT_TRUE(removal.get());
  EXPECT_FALSE(catalog_.task(*q.task.id));
  EXPECT_FALSE(catalog_.file(*q.info.id));
  std::lock_guard lock(m);
  ASSERT_GE(requests.size(), 2u);
  const auto puts = std::count_if(requests.begin(), requests.end(), [](auto& r) { return r.starts_with("PUT"); });
  EXPECT_GE(puts, 1);
  EXPECT_LE(puts, static_cast<long>(CHUNK_PUTS_IN_FLIGHT)) << "no chunk after those in flight went out";
  EXPECT_TRUE(requests[0].starts_with("PUT"));
  EXPECT_FALSE(std::filesystem::exists(catalog_.upload_dir() / *q.info.object_key));
}

TEST_F(UploadQueueTest, RemovingAFinishedTaskKeepsItsFile) {
  const QueuedFile q = catalog_.queue_file("kept.bin", "keep me", catalog_.s3_store());
  ASSERT_TRUE(handle_upload_file_task(catalog_.ctx(), *q.task.id, {}, stop_));
  ASSERT_TRUE(delete_uploading_task(catalog_.ctx(), *q.task.id));
  EXPECT_FALSE(catalog_.task(*q.task.id));
  EXPECT_TRUE(catalog_.file(*q.info.id));
  EXPECT_EQ(catalog_.opened_objects(q, 1), "keep me");
  EXPECT_TRUE(delete_uploading_task(catalog_.ctx(), "01NOSUCHTASK00000000000000"));
}

// A removal that cannot delete the task's file (the store refuses) says so and keeps the task row, so
// the failed upload stays in the task list instead of leaving a file that no view shows; a repeat once
// the store answers removes both.
TEST_F(UploadQueueTest, ARemovalThatCannotDeleteTheFileFailsAndKeepsTheTask) {
  std::atomic<bool> refuse{true};
  LocalServer server([&](const httplib::Request&, httplib::Response& res) { res.status = refuse ? 503 : 204; },
                     service_text("local_cert"), service_text("local_key"));
  const std::string store = catalog_.add_store("127.0.0.1:" + std::to_string(server.port()));
  const QueuedFile q = catalog_.queue_file("failed.bin", "never stored", store);
  (void)handle_upload_file_task(catalog_.ctx(), *q.task.id, {}, stop_);
  ASSERT_EQ(status_of(q), 8);

  auto removal = delete_uploading_task(catalog_.ctx(), *q.task.id);
  ASSERT_FALSE(removal);
  EXPECT_EQ(removal.error().key(), "error.object.storage.delete.object");
  EXPECT_EQ(status_of(q), 8);
  EXPECT_TRUE(catalog_.file(*q.info.id));

  refuse = false;
  ASSERT_TRUE(delete_uploading_task(catalog_.ctx(), *q.task.id));
  EXPECT_FALSE(catalog_.task(*q.task.id));
  EXPECT_FALSE(catalog_.file(*q.info.id));
}

}  // namespace
}  // namespace orvel_depot_lib::gfile
