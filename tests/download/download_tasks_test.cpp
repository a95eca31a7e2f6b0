#include "app/gfile/download/download_tasks.h"

#include <gtest/gtest.h>

#include "app/gfile/commands/download_commands.h"
#include "app/gfile/download/download_file.h"
#include "app/gfile/download/download_worker.h"
#include "app/gfile/download/local_paths.h"
#include "app/gfile/service/permanent_delete.h"
#include "platform/http/http_client.h"
#include "tests/download/download_fixture.h"
#include "tests/support/folder_chain.h"

namespace orvel_depot_lib::gfile {
namespace {

using test::random_content;
using test::read_file;

class DownloadTasks : public test::DownloadCatalog {};

TEST_F(DownloadTasks, AFolderDownloadFetchesEveryChildPageAndItsSubFolders) {
  const std::string folder = add_folder("Photos");
  const std::string sub = add_folder("Sub", folder);
  std::vector<test::StoredFile> files;
  for (int i = 0; i < 450; ++i) files.push_back(add_file("p" + std::to_string(i) + ".bin", "photo " + std::to_string(i), folder));
  for (int i = 0; i < 3; ++i) files.push_back(add_file("s" + std::to_string(i) + ".bin", "sub " + std::to_string(i), sub));
  EXPECT_EQ(download_files(ctx(), {folder}), 0);
  // Asking again while tasks still wait or run makes no second task of any file.
  download_files(ctx(), {folder});
  wait_for_tasks(std::chrono::seconds(120));
  const auto all = tasks();
  EXPECT_EQ(all.size(), files.size());
  for (const auto& t : all) {
    EXPECT_EQ(t.status, TASK_DONE) << t.err_msg.value_or("");
    EXPECT_EQ(t.progress, static_cast<std::uint64_t>(*t.total));
  }
  for (int i = 0; i < 450; ++i) {
    EXPECT_EQ(read_file(download_root() / "Photos" / ("p" + std::to_string(i) + ".bin")), "photo " + std::to_string(i));
  }
  EXPECT_EQ(read_file(download_root() / "Photos" / "Sub" / "s2.bin"), "sub 2");
  // Every copy is there now: a third request makes no task at all.
  download_files(ctx(), {folder, files[0].id});
  EXPECT_EQ(tasks().size(), files.size());
}

// The files of a folder come over the connections the first of them opened, not over a new TCP and TLS
// handshake each.
TEST_F(DownloadTasks, AFolderOfSmallFilesComesOverAFewKeptConnections) {
  const std::string folder = add_folder("Many");
  std::vector<test::StoredFile> files;
  for (int i = 0; i < 24; ++i) files.push_back(add_file("m" + std::to_string(i) + ".bin", random_content(5000 + i, 40 + i), folder));
  const std::uint64_t before = http::connections_opened();
  download_files(ctx(), {folder});
  wait_for_tasks();
  for (int i = 0; i < 24; ++i) EXPECT_EQ(read_file(download_root() / "Many" / ("m" + std::to_string(i) + ".bin")), files[i].content);
  // Two files download at a time, each in one request, besides the head starts of the files queued.
  EXPECT_LE(http::connections_opened() - before, 2 * DOWNLOAD_WORKERS + HEAD_START_FETCHES);
}

// A pulled chain of folders far deeper than any local folder tree can be: the walk goes all the way
// down without exhausting the stack, the file near the top arrives, and the file at the bottom, whose
// local path no system takes, fails its task with an error; then the whole chain goes for good. Folders
// linked in a loop are walked once.
TEST_F(DownloadTasks, AHundredThousandNestedPulledFoldersDownloadAndGoForGoodAndALoopEnds) {
  const auto chain = testing::insert_pulled_folder_chain(ctx(), 100'000, "0", store_id_);
  ASSERT_EQ(chain.size(), 100'000u);
  const auto near_top = add_file("top.txt", "near the top", chain[1]);
  const auto deepest = add_file("deep.txt", "at the bottom", chain.back());
  const std::string looped = add_folder("Loop");
  const std::string inner = add_folder("Inner", looped);
  const auto in_loop = add_file("in-loop.txt", "in the loop", inner);
  ASSERT_TRUE(
      ctx().db.exec("update file_info set pid=? where id=?", {db::DbValue(inner), db::DbValue(looped)}));

  download_files(ctx(), {chain.front(), looped});
  wait_for_tasks();
  std::map<std::string, serial::FileDownloadTask> by_file;
  for (const auto& t : tasks())
    EXPECT_TRUE(by_file.emplace(*t.file_id, t).second) << "a second task of a file";
  ASSERT_EQ(by_file.size(), 3u);
  EXPECT_EQ(by_file[near_top.id].status, TASK_DONE) << by_file[near_top.id].err_msg.value_or("");
  EXPECT_EQ(read_file(download_root() / "d" / "d" / "top.txt"), near_top.content);
  EXPECT_EQ(by_file[deepest.id].status, TASK_FAILED);
  EXPECT_EQ(by_file[deepest.id].err_msg, "error.invalid.parameter");
  EXPECT_EQ(by_file[in_loop.id].status, TASK_DONE) << by_file[in_loop.id].err_msg.value_or("");
  EXPECT_EQ(read_file(download_root() / "Loop" / "Inner" / "in-loop.txt"), in_loop.content);

  // For good from the top: every row of the chain and of its files goes; the user's copy stays.
  ASSERT_TRUE(delete_file_complete(ctx(), chain.front()));
  const auto count = [&](const std::string& sql) {
    auto rows = ctx().db.query(sql);
    return rows && !rows->empty() ? *rows->front().find("n")->get_if<std::int64_t>() : -1;
  };
  EXPECT_EQ(count("select count(1) as n from file_info"), 3)
      << "the loop's two folders and its file are left";
  EXPECT_EQ(count("select count(1) as n from file_meta"), 1);
  EXPECT_EQ(read_file(download_root() / "d" / "d" / "top.txt"), near_top.content);
}

TEST_F(DownloadTasks, ACurrentLocalCopyIsNotFetchedAgainAndAChangedRowMakesItStale) {
  const auto f = add_file("notes.txt", random_content(70'000, 11));
  const std::string dst = scratch_.path().string();
  ASSERT_TRUE(download_file(ctx(), "0", f.id, dst, f.id));
  EXPECT_EQ(read_file(scratch_.path() / f.id), f.content);
  // The stored object is damaged now: only a fetch would notice.
  std::string damaged = sealed_chunk(f, 0);
  damaged[5] ^= 1;
  put_raw(*f.info.object_key + "/0", damaged);
  EXPECT_TRUE(download_file(ctx(), "0", f.id, dst, f.id));
  set_mtime(f.id, *modified_millis(scratch_.path() / f.id) + 1000);
  ::testing::internal::CaptureStderr();
  auto again = download_file(ctx(), "0", f.id, dst, f.id);
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), AppErrorKind::DecryptChunkError);
  // The refused fetch left the earlier copy as it was.
  EXPECT_EQ(read_file(scratch_.path() / f.id), f.content);
}

TEST_F(DownloadTasks, ListingRemovingAndPreloading) {
  const auto f = add_file("clip.mp4", random_content(1000, 12), "0", "mp4");
  download_files(ctx(), {f.id, "01NOSUCHFILE0000000000000"});
  wait_for_tasks();
  auto page = FileDownloadTaskTable::select_page_finished(ctx().db, {.page_no = 1, .page_size = 10},
                                                          SqlTail::page("", {.page_no = 1, .page_size = 10}));
  ASSERT_TRUE(page);
  auto listed = handle_query_download_task_result(ctx(), 0, 0, *page);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->records.size(), 1u);
  const auto& record = listed->records[0];
  EXPECT_EQ(record.name, "clip.mp4");
  EXPECT_EQ(record.mime, "mp4");
  EXPECT_EQ(record.status, TASK_DONE);
  EXPECT_EQ(record.progress, 1000u);
  EXPECT_EQ(record.speed, 0u);
  EXPECT_EQ(listed->page_no, 1u);
  EXPECT_EQ(listed->page_size, 10u);

  // Removing the task removes only the task: the copy, the file and its rows stay.
  ASSERT_TRUE(delete_downloading_task(ctx(), *record.id));
  EXPECT_TRUE(tasks().empty());
  EXPECT_EQ(read_file(download_root() / "clip.mp4"), f.content);
  EXPECT_TRUE(*FileInfoTable::select_by_id(ctx().db, f.id));
  EXPECT_TRUE(delete_downloading_task(ctx(), "01NOSUCHTASK0000000000000"));

  auto uri = stream_uri(ctx(), f.id);
  ASSERT_TRUE(uri);
  EXPECT_EQ(uri->protocol, "stream");
  EXPECT_EQ(uri->path, f.id);
  EXPECT_EQ(uri->content_type, "video/mp4");
  EXPECT_EQ(stream_uri(ctx(), "nope").error().kind(), AppErrorKind::FileNotExists);

  const auto preloaded = preload_files(ctx(), {f.id, f.id, "..", "01NOSUCHFILE0000000000000"});
  ASSERT_EQ(preloaded.size(), 1u);
  EXPECT_EQ(read_file(preloaded.at(f.id)), f.content);
  EXPECT_EQ(std::filesystem::path(preloaded.at(f.id)), local_dir() / f.id);
}

TEST_F(DownloadTasks, ThumbnailsComeFromTheirOwnObjectUnderTheirOwnPrefix) {
  auto picture = add_file("big.jpg", random_content(600'000, 13), "0", "jpg");
  const std::string thumb = "thumb" + picture.id;
  serial::FileMeta meta;
  meta.id = picture.meta.id;
  meta.thumb_file_key = thumb;
  ASSERT_TRUE(FileMetaTable::update_by_column(ctx().db, meta, "id"));
  const std::string small = random_content(20'000, 14);
  put_raw(thumb + "/0", seal(picture, small, 0, true));
  const auto plain = add_file("small.png", random_content(3000, 15), "0", "png");

  const auto answer = preload_files_thumb(ctx(), {picture.id, plain.id, "01NOSUCHFILE0000000000000"});
  ASSERT_EQ(answer.size(), 2u);
  EXPECT_EQ(answer.at(picture.id).src, (local_dir() / thumb).string());
  EXPECT_EQ(answer.at(picture.id).name, "big.jpg");
  EXPECT_EQ(read_file(local_dir() / thumb), small);
  EXPECT_EQ(read_file(answer.at(plain.id).src), plain.content);

  // A thumbnail sealed under the picture's own prefix (nonces shared with the picture) is refused.
  auto other = add_file("other.jpg", random_content(600'000, 16), "0", "jpg");
  meta.id = other.meta.id;
  meta.thumb_file_key = "thumb" + other.id;
  ASSERT_TRUE(FileMetaTable::update_by_column(ctx().db, meta, "id"));
  put_raw("thumb" + other.id + "/0", seal(other, small, 0, false));
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(preload_files_thumb(ctx(), {other.id}).empty());
  ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(std::filesystem::exists(local_dir() / ("thumb" + other.id)));
}

TEST_F(DownloadTasks, NamesThatWouldLeaveTheDownloadRootStayInside) {
  const std::string up = add_folder("..");
  const auto f = add_file("a/b\\c", "inside", up);
  download_files(ctx(), {up});
  wait_for_tasks();
  EXPECT_EQ(read_file(download_root() / "_" / "a_b_c"), "inside");
  EXPECT_EQ(download_file(ctx(), "0", "../../etc", scratch_.path().string(), "x").error().kind(),
            AppErrorKind::InvalidParameter);
  EXPECT_EQ(download_file(ctx(), "0", f.id, scratch_.path().string(), "../x").error().kind(),
            AppErrorKind::InvalidParameter);
}

}  // namespace
}  // namespace orvel_depot_lib::gfile
