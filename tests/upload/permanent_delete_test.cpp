// Deleting entries for good: objects only once no row names them any more, local leftovers, a folder
// with its subtree (parent loops included), and failures that keep every row for a retry.
#include "app/gfile/service/permanent_delete.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "app/gfile/commands/download_commands.h"
#include "app/gfile/commands/trash_commands.h"
#include "app/gfile/download/download_file.h"
#include "app/gfile/download/download_progress.h"
#include "app/gfile/image_task/picture_job.h"
#include "app/gfile/store_access.h"
#include "app/gfile/stream/stream_chunk_cache.h"
#include "app/gfile/tables/trash_table.h"
#include "app/gfile/transfer/running_transfers.h"
#include "app/gfile/trash/trash.h"
#include "app/gfile/upload/chunked_upload.h"
#include "app/gfile/upload/upload_task.h"
#include "app/serial/row_engine.h"
#include "tests/background/test_pictures.h"
#include "tests/db/log_capture.h"
#include "tests/db/statement_recorder.h"
#include "tests/support/in_flight_gauge.h"
#include "tests/support/eventually.h"
#include "tests/sync/sync_fixture.h"
#include "tests/upload/upload_fixture.h"

namespace orvel_depot_lib::gfile {
namespace {

using orvel_depot_lib::testing::eventually;
using test::LocalServer;
using test::QueuedFile;
using test::service_text;

class PermanentDelete : public ::testing::Test {
 protected:
  QueuedFile uploaded(const std::string& name, const std::string& content, const std::string& store) {
    QueuedFile q = catalog_.queue_file(name, content, store);
    EXPECT_TRUE(handle_upload_file_task(catalog_.ctx(), *q.task.id, {}, stop_));
    return q;
  }
  // The id of the one trash entry of `q`.
  std::string trash_id_of(const QueuedFile& q) {
    auto rows = select_rows<serial::FileToDelete>(catalog_.ctx().db, "select * from file_to_delete where file_id = ?",
                                                  {db::DbValue(*q.info.id)});
    EXPECT_TRUE(rows && rows->size() == 1);
    return rows && rows->size() == 1 ? *rows->front().id : std::string();
  }
  // A copy as copy_files makes it: a new row naming the same objects, with a copy of the meta row.
  FileInfo copy_of(const QueuedFile& q) {
    FileInfo copy = *catalog_.file(*q.info.id);
    copy.id = new_ulid(3);
    EXPECT_TRUE(FileInfoTable::insert(catalog_.ctx().db, copy));
    FileMeta meta = stored_meta(q);
    meta.id = new_ulid(4);
    meta.file_id = copy.id;
    EXPECT_TRUE(FileMetaTable::insert(catalog_.ctx().db, meta));
    return copy;
  }
  // The meta row as the upload left it (with the nonce it sealed under).
  FileMeta stored_meta(const QueuedFile& q) {
    auto meta = FileMetaTable::select_by_file_id(catalog_.ctx().db, *q.info.id);
    EXPECT_TRUE(meta && *meta);
    return meta && *meta ? **meta : q.meta;
  }
  FileInfo folder(const std::string& pid) {
    auto row = new_file_info(pid, 0, true, 0, 0, 0, 0, catalog_.s3_store(), as_bytes_vec("dir"), "");
    EXPECT_TRUE(row && FileInfoTable::insert(catalog_.ctx().db, *row));
    return *row;
  }
  static Bytes as_bytes_vec(std::string_view s) { return Bytes(s.begin(), s.end()); }
  // Gives `q` a stored thumbnail under a key of its own; the key.
  std::string with_thumbnail(const QueuedFile& q) {
    FileMeta meta = *FileMetaTable::select_by_file_id(catalog_.ctx().db, *q.info.id).value();
    meta.thumb_file_key = new_ulid(5);
    EXPECT_TRUE(FileMetaTable::update_by_column(catalog_.ctx().db, meta, "id"));
    FileUploadParameter thumb{.file_id = *meta.thumb_file_key, .store_id = *q.info.store_id, .chunk_len = 4'194'304,
                              .buffer_len = 16384, .size = 5, .nonce = *q.meta.nonce, .object_key = *meta.thumb_file_key};
    EXPECT_TRUE(upload_bytes(catalog_.ctx(), thumb, as_bytes("thumb")));
    return *meta.thumb_file_key;
  }

  test::UploadCatalog catalog_;
  runtime::StopSignal stop_;
};

TEST_F(PermanentDelete, SharedObjectsStayUntilTheLastRowNamingThemGoes) {
  const std::string content = test::random_content(4'194'304 + 10);
  const QueuedFile q = uploaded("shared.bin", content, catalog_.s3_store());
  const FileInfo copy = copy_of(q);
  // A thumbnail and the local leftovers of the original.
  FileMeta meta = stored_meta(q);
  meta.thumb_file_key = new_ulid(5);
  ASSERT_TRUE(FileMetaTable::update_by_column(catalog_.ctx().db, meta, "id"));
  FileUploadParameter thumb{.file_id = *meta.thumb_file_key, .store_id = catalog_.s3_store(), .chunk_len = 4'194'304,
                            .buffer_len = 16384, .size = 5, .nonce = *meta.nonce, .object_key = *meta.thumb_file_key};
  ASSERT_TRUE(upload_bytes(catalog_.ctx(), thumb, as_bytes("thumb")));
  const auto cache = catalog_.download_work_dir() / *q.info.id;
  std::filesystem::create_directories(cache);
  test::write_file(cache / "c_0.dat", "cache");
  test::write_file(catalog_.local_data_dir() / *q.info.id, "decrypted copy");

  ASSERT_TRUE(delete_file_complete(catalog_.ctx(), *copy.id));
  EXPECT_FALSE(catalog_.file(*copy.id));
  EXPECT_EQ(catalog_.opened_objects(q, 2), content) << "the original still reads its content";
  EXPECT_TRUE(std::filesystem::exists(catalog_.upload_dir() / *q.info.object_key));

  ASSERT_TRUE(delete_file_complete(catalog_.ctx(), *q.info.id));
  EXPECT_FALSE(catalog_.file(*q.info.id));
  EXPECT_FALSE(catalog_.task(*q.task.id));
  EXPECT_FALSE(catalog_.object(*q.info.object_key + "/0"));
  EXPECT_FALSE(catalog_.object(*q.info.object_key + "/1"));
  EXPECT_FALSE(catalog_.object(*meta.thumb_file_key + "/0"));
  EXPECT_FALSE(std::filesystem::exists(catalog_.upload_dir() / *q.info.object_key));
  EXPECT_FALSE(std::filesystem::exists(catalog_.upload_dir() / *meta.thumb_file_key));
  EXPECT_FALSE(std::filesystem::exists(cache));
  EXPECT_FALSE(std::filesystem::exists(catalog_.local_data_dir() / *q.info.id));
  EXPECT_TRUE(delete_file_complete(catalog_.ctx(), *q.info.id)) << "an id without a row is a success";
}

// Rows a sync peer sends can name another file's keys: a thumbnail key equal to a file's object key, an
// object key equal to a file's thumbnail key. Deleting such a row for good takes nothing of the other
// file, neither in the store nor on disk.
TEST_F(PermanentDelete, APulledRowNamingAnotherFilesKeysTakesNothingOfIt) {
  const std::string content = test::random_content(70'000, 21);
  const QueuedFile victim = uploaded("victim.bin", content, catalog_.s3_store());
  const std::string object_key = *victim.info.object_key;
  const std::string thumb_key = with_thumbnail(victim);
  const std::vector<std::filesystem::path> victim_folders = {
      catalog_.upload_dir() / object_key, catalog_.upload_dir() / thumb_key,
      catalog_.download_work_dir() / *victim.info.id, catalog_.download_work_dir() / thumb_key};
  for (const auto& folder : victim_folders) {
    std::filesystem::create_directories(folder);
    test::write_file(folder / "kept", "x");
  }

  test::SyncServer server;
  ASSERT_TRUE(settings::save_sync_config(catalog_.ctx(), catalog_.ctx().db, server.url(), server.access_key(),
                                         server.secret_key()));
  const auto hostile = [&](const std::string& id, const std::string& object, const std::string& thumb) {
    serial::FileInfo info = test::file_row(id, "hostile", 1'760'000'000'000ull);
    info.store_id = catalog_.s3_store();
    info.object_key = object;
    serial::FileMeta meta{.id = "M" + id, .file_id = id, .chunk_len = 4'194'304, .buffer_len = 16384,
                          .nonce = victim.meta.nonce, .thumb_file_key = thumb, .mtime = 1'760'000'000'000ull};
    return std::pair{nlohmann::json::parse(serial::serialize_row_json(info)),
                     nlohmann::json::parse(serial::serialize_row_json(meta))};
  };
  const std::string takes_chunks = new_ulid(7), takes_thumb = new_ulid(8);
  const auto [info1, meta1] = hostile(takes_chunks, takes_chunks, object_key);
  const auto [info2, meta2] = hostile(takes_thumb, thumb_key, new_ulid(9));
  server.put_rows("FileInfos", {info1, info2});
  server.put_rows("FileMetas", {meta1, meta2});
  sync::SyncPassLog pass_log;
  ASSERT_TRUE(sync::sync_data(catalog_.ctx(), pass_log));
  ASSERT_TRUE(catalog_.file(takes_chunks) && catalog_.file(takes_thumb)) << "the rows were pulled";

  ASSERT_TRUE(move_to_trash(catalog_.ctx(), {takes_chunks, takes_thumb}));
  EXPECT_EQ(do_delete_files(catalog_.ctx(), DoDeleteFilesArgs{.ids = {}, .is_delete_all = true}).code, "SUCCESS");
  EXPECT_FALSE(catalog_.file(takes_chunks));
  EXPECT_FALSE(catalog_.file(takes_thumb));
  EXPECT_EQ(catalog_.opened_objects(victim, 1), content);
  EXPECT_TRUE(catalog_.object(thumb_key + "/0"));
  for (const auto& folder : victim_folders) EXPECT_TRUE(std::filesystem::exists(folder / "kept")) << folder;
}

// Every file under `dir` and everything in its path, as text.
std::vector<std::filesystem::path> everything_below(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    out.push_back(it->path());
  }
  return out;
}

// A picture's whole life on this machine: uploaded, its thumbnail made, streamed, preloaded whole and as
// thumbnail, downloaded (a cut-off preload left a temporary), then trashed and deleted for good. Nothing
// under the local data and cache folders names it or holds a run of its bytes afterwards; the copy the
// user downloaded is theirs and stays.
TEST_F(PermanentDelete, DeletingForGoodLeavesNothingOfTheFileInTheProgramsFolders) {
  const std::string content = testing::noise_picture(1000, 800, ".jpg[Q=95]");
  ASSERT_GE(content.size(), THUMBNAIL_MIN_SIZE);
  AppContext& ctx = catalog_.ctx();
  const QueuedFile q = uploaded("photo.jpg", content, catalog_.s3_store());
  ASSERT_TRUE(execute_picture_job(ctx, ImageThumbnailTask{q.info.id}));
  const FileInfo info = *catalog_.file(*q.info.id);
  const FileMeta meta = *FileMetaTable::select_by_file_id(ctx.db, *q.info.id).value();
  ASSERT_TRUE(meta.thumb_file_key);
  auto store = open_catalog_store(ctx, catalog_.s3_store());
  ASSERT_TRUE(store);
  ASSERT_TRUE(get_stream_chunk_file(ctx, info, meta, *store, 0));
  ASSERT_EQ(preload_files(ctx, {*q.info.id}).size(), 1u);
  ASSERT_EQ(preload_files_thumb(ctx, {*q.info.id}).size(), 1u);
  ASSERT_TRUE(download_file(ctx, std::string(NO_TASK_ID), *q.info.id, *ctx.download_dir.get(), std::nullopt));
  test::write_file(catalog_.local_data_dir() / (*q.info.id + ".tmp-00ff00ff00ff00ff"),
                   content.substr(0, 4096));
  const std::vector<std::string> names = {*q.info.id, *info.object_key, *meta.thumb_file_key};
  const auto named_here = [&] {
    std::vector<std::string> found;
    for (const auto& root : {catalog_.local_data_dir(), catalog_.catalog().cache_dir()}) {
      for (const auto& path : everything_below(root)) {
        const auto names_it = [&](const std::string& name) {
          return path.string().find(name) != std::string::npos;
        };
        if (std::ranges::any_of(names, names_it)) found.push_back(path.string());
      }
    }
    return found;
  };
  ASSERT_FALSE(named_here().empty()) << "the session left its files";

  ASSERT_TRUE(move_to_trash(ctx, {*q.info.id}));
  EXPECT_EQ(do_delete_files(ctx, DoDeleteFilesArgs{.ids = {}, .is_delete_all = true}).code, "SUCCESS");
  EXPECT_FALSE(catalog_.file(*q.info.id));
  EXPECT_EQ(named_here(), std::vector<std::string>{});
  std::vector<std::string> holding_bytes;
  for (const auto& root : {catalog_.local_data_dir(), catalog_.catalog().cache_dir()}) {
    for (const auto& path : everything_below(root)) {
      if (!std::filesystem::is_regular_file(path)) continue;
      const std::string held = test::read_file(path);
      for (std::size_t at = 0; at + 64 <= content.size(); at += content.size() / 16) {
        if (held.find(content.substr(at, 64)) != std::string::npos) {
          holding_bytes.push_back(path.string());
          break;
        }
      }
    }
  }
  EXPECT_EQ(holding_bytes, std::vector<std::string>{});
  EXPECT_EQ(test::read_file(std::filesystem::path(*ctx.download_dir.get()) / "photo.jpg"), content);
}

TEST_F(PermanentDelete, AnEmptyFileLosesItsOneChunk) {
  const QueuedFile q = uploaded("empty.bin", "", catalog_.s3_store());
  ASSERT_TRUE(catalog_.object(*q.info.object_key + "/0"));
  ASSERT_TRUE(delete_file_complete(catalog_.ctx(), *q.info.id));
  EXPECT_FALSE(catalog_.object(*q.info.object_key + "/0"));
}

TEST_F(PermanentDelete, AFolderGoesWithItsSubtreeEvenThroughAParentLoop) {
  const FileInfo top = folder("0");
  const FileInfo inner = folder(*top.id);
  const QueuedFile in_top = uploaded("a.bin", "a", catalog_.s3_store());
  const QueuedFile in_inner = uploaded("b.bin", "b", catalog_.s3_store());
  for (auto [file, pid] : {std::pair{in_top.info, *top.id}, std::pair{in_inner.info, *inner.id}}) {
    FileInfo moved = *catalog_.file(*file.id);
    moved.pid = pid;
    ASSERT_TRUE(FileInfoTable::update_by_column(catalog_.ctx().db, moved, "id"));
  }
  // A loop written by a broken peer: the top folder's parent is its own child.
  FileInfo looped = top;
  looped.pid = inner.id;
  ASSERT_TRUE(FileInfoTable::update_by_column(catalog_.ctx().db, looped, "id"));

  ASSERT_TRUE(delete_file_complete(catalog_.ctx(), *top.id));
  for (const auto& id : {*top.id, *inner.id, *in_top.info.id, *in_inner.info.id}) EXPECT_FALSE(catalog_.file(id)) << id;
  EXPECT_FALSE(catalog_.object(*in_inner.info.object_key + "/0"));
}

TEST_F(PermanentDelete, AFailedObjectDeletionKeepsEveryRowAndTheTrashEntry) {
  std::atomic<bool> refuse{true};
  LocalServer server([&](const httplib::Request& req, httplib::Response& res) {
    res.status = req.method == "DELETE" ? (refuse ? 500 : 204) : 200;
  }, service_text("local_cert"), service_text("local_key"));
  const std::string store = catalog_.add_store("127.0.0.1:" + std::to_string(server.port()));
  const QueuedFile q = uploaded("kept.bin", "x", store);
  serial::FileToDelete trash;
  trash.id = new_ulid(6);
  trash.file_id = q.info.id;
  trash.ctime = 1;
  ASSERT_TRUE(FileToDeleteTable::insert(catalog_.ctx().db, trash));

  EXPECT_EQ(delete_file_to_delete(catalog_.ctx(), trash).error(), AppErrorKind::DeleteObjectError);
  EXPECT_TRUE(catalog_.file(*q.info.id));
  EXPECT_TRUE(FileMetaTable::select_by_file_id(catalog_.ctx().db, *q.info.id).value());
  EXPECT_TRUE(FileToDeleteTable::select_by_id(catalog_.ctx().db, *trash.id).value());

  refuse = false;
  ASSERT_TRUE(delete_file_to_delete(catalog_.ctx(), trash));
  EXPECT_FALSE(catalog_.file(*q.info.id));
  EXPECT_FALSE(FileToDeleteTable::select_by_id(catalog_.ctx().db, *trash.id).value());
}

// A subtree whose deletion fails part-way: the entries deleted before the failure are gone with all
// their rows, the one the store refused (here a pulled folder row that names objects) keeps its rows,
// and a repeat finishes the work.
TEST_F(PermanentDelete, ASubtreeThatFailsPartWayKeepsTheRowsOfWhatIsLeft) {
  std::atomic<bool> refuse{true};
  LocalServer server(
      [&](const httplib::Request& req, httplib::Response& res) {
        res.status = req.method == "DELETE" ? (refuse ? 500 : 204) : 200;
      },
      service_text("local_cert"), service_text("local_key"));
  const std::string refusing = catalog_.add_store("127.0.0.1:" + std::to_string(server.port()));
  FileInfo top = folder("0");
  top.store_id = refusing;
  top.object_key = top.id;
  top.size = 1;
  ASSERT_TRUE(FileInfoTable::update_by_column(catalog_.ctx().db, top, "id"));
  ASSERT_TRUE(FileMetaTable::insert(catalog_.ctx().db, *new_file_meta(*top.id, hex_encode(*random_bytes(19)),
                                                                      as_bytes(std::string_view("/x")))));
  const QueuedFile inside = uploaded("inside.bin", "inside", catalog_.s3_store());
  ASSERT_TRUE(catalog_.ctx().db.exec("update file_info set pid=? where id=?", {*top.id, *inside.info.id}));

  EXPECT_EQ(delete_file_complete(catalog_.ctx(), *top.id).error(), AppErrorKind::DeleteObjectError);
  EXPECT_FALSE(catalog_.file(*inside.info.id));
  EXPECT_FALSE(FileMetaTable::select_by_file_id(catalog_.ctx().db, *inside.info.id).value());
  EXPECT_FALSE(catalog_.task(*inside.task.id));
  EXPECT_FALSE(catalog_.object(*inside.info.object_key + "/0"));
  EXPECT_TRUE(catalog_.file(*top.id));
  EXPECT_TRUE(FileMetaTable::select_by_file_id(catalog_.ctx().db, *top.id).value());

  refuse = false;
  ASSERT_TRUE(delete_file_complete(catalog_.ctx(), *top.id));
  EXPECT_FALSE(catalog_.file(*top.id));
}

// The trash command reports what the store refused: FAIL with the deletion's key, the refused entry still
// in the trash with its rows, the entries after it deleted all the same; a repeat empties the trash.
TEST_F(PermanentDelete, TheTrashCommandAnswersARefusedDeletionAndKeepsItsEntry) {
  std::atomic<bool> refuse{true};
  LocalServer server([&](const httplib::Request& req, httplib::Response& res) {
    res.status = req.method == "DELETE" ? (refuse ? 500 : 204) : 200;
  }, service_text("local_cert"), service_text("local_key"));
  const std::string refusing = catalog_.add_store("127.0.0.1:" + std::to_string(server.port()));
  const QueuedFile stuck = uploaded("stuck.bin", "x", refusing);

  for (const bool all : {false, true}) {
    SCOPED_TRACE(all ? "whole trash" : "chosen entries");
    const QueuedFile fine = uploaded(all ? "fine2.bin" : "fine.bin", "y", catalog_.s3_store());
    ASSERT_TRUE(move_to_trash(catalog_.ctx(), {*stuck.info.id, *fine.info.id}));
    const std::string stuck_entry = trash_id_of(stuck);
    const TextList chosen = all ? TextList{} : TextList{stuck_entry, trash_id_of(fine)};
    const ResponseResult answer = do_delete_files(catalog_.ctx(), DoDeleteFilesArgs{.ids = chosen, .is_delete_all = all});
    EXPECT_EQ(answer.code, "FAIL");
    EXPECT_EQ(answer.msg, "error.object.storage.delete.object");
    EXPECT_TRUE(catalog_.file(*stuck.info.id));
    EXPECT_TRUE(FileToDeleteTable::select_by_id(catalog_.ctx().db, stuck_entry).value());
    EXPECT_FALSE(catalog_.file(*fine.info.id));
    EXPECT_FALSE(catalog_.object(*fine.info.object_key + "/0"));
  }

  refuse = false;
  EXPECT_EQ(do_delete_files(catalog_.ctx(), DoDeleteFilesArgs{.ids = {}, .is_delete_all = true}).code, "SUCCESS");
  EXPECT_FALSE(catalog_.file(*stuck.info.id));
  EXPECT_TRUE(list_trash(catalog_.ctx())->records.empty());
}

// The chunk objects of a large file go out several at a time; a refusal of any one of them answers the
// whole call with the error and keeps the rows, and a repeat deletes what is left.
TEST_F(PermanentDelete, ChunkDeletionsOverlapAndOneRefusalKeepsTheRows) {
  std::mutex mutex;
  int in_flight = 0;
  int most_in_flight = 0;
  std::set<std::string> deleted;
  std::atomic<bool> refuse{true};
  LocalServer server([&](const httplib::Request& req, httplib::Response& res) {
    if (req.method != "DELETE") return;
    {
      std::lock_guard lock(mutex);
      most_in_flight = std::max(most_in_flight, ++in_flight);
    }
    // Long enough a round trip that requests sent without waiting for each other meet here.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard lock(mutex);
    --in_flight;
    const bool refused = refuse && req.path.ends_with("/5");
    res.status = refused ? 500 : 204;
    if (!refused) deleted.insert(req.path);
  }, service_text("local_cert"), service_text("local_key"));
  const std::string store = catalog_.add_store("127.0.0.1:" + std::to_string(server.port()));
  // Rows of a 40 MiB file: ten full chunks and one byte more, no upload needed to delete them.
  const QueuedFile q = catalog_.queue_file("big.bin", "x", store);
  ASSERT_TRUE(catalog_.ctx().db.exec("update file_info set size=? where id=?",
                                     {db::DbValue(std::int64_t{10 * 4'194'304 + 1}), db::DbValue(*q.info.id)}));

  EXPECT_EQ(delete_file_complete(catalog_.ctx(), *q.info.id).error(), AppErrorKind::DeleteObjectError);
  EXPECT_TRUE(catalog_.file(*q.info.id));
  EXPECT_TRUE(FileMetaTable::select_by_file_id(catalog_.ctx().db, *q.info.id).value());

  refuse = false;
  ASSERT_TRUE(delete_file_complete(catalog_.ctx(), *q.info.id));
  EXPECT_FALSE(catalog_.file(*q.info.id));
  std::lock_guard lock(mutex);
  EXPECT_GT(most_in_flight, 1) << "the deletions waited for each other";
  EXPECT_LE(most_in_flight, static_cast<int>(DELETE_IN_FLIGHT));
  EXPECT_EQ(deleted.size(), 12u);  // chunks 0 … 10 and the bare key, each deleted at least once
}

// A file and its copy in one folder: both rows go in one batch, so the objects they alone share must go
// with them rather than be spared for a row that is itself being deleted.
TEST_F(PermanentDelete, AFolderHoldingAFileAndItsCopyTakesTheirObjects) {
  const FileInfo top = folder("0");
  const QueuedFile q = uploaded("both.bin", "shared content", catalog_.s3_store());
  const FileInfo copy = copy_of(q);
  ASSERT_TRUE(catalog_.ctx().db.exec("update file_info set pid=? where id in (?,?)", {*top.id, *q.info.id, *copy.id}));

  ASSERT_TRUE(delete_file_complete(catalog_.ctx(), *top.id));
  EXPECT_FALSE(catalog_.file(*q.info.id));
  EXPECT_FALSE(catalog_.file(*copy.id));
  EXPECT_FALSE(catalog_.object(*q.info.object_key + "/0"));
  EXPECT_FALSE(std::filesystem::exists(catalog_.upload_dir() / *q.info.object_key));
}

// A file and its copy, each naming their object key also as their thumbnail key, deleted in one batch,
// while a live file names that key as its thumbnail key: the key is the live file's too, however many
// times the deleted entries name it.
TEST_F(PermanentDelete, AKeyTheBatchNamesTwiceStaysForTheLiveRowThatAlsoNamesIt) {
  const FileInfo top = folder("0");
  const QueuedFile q = uploaded("both.bin", "shared content", catalog_.s3_store());
  const FileInfo copy = copy_of(q);
  const QueuedFile live = uploaded("live.bin", "live content", catalog_.s3_store());
  const std::string& key = *q.info.object_key;
  ASSERT_TRUE(catalog_.ctx().db.exec("update file_info set pid=? where id in (?,?)", {*top.id, *q.info.id, *copy.id}));
  ASSERT_TRUE(catalog_.ctx().db.exec("update file_meta set thumb_file_key=? where file_id in (?,?,?)",
                                     {key, *q.info.id, *copy.id, *live.info.id}));

  ASSERT_TRUE(delete_file_complete(catalog_.ctx(), *top.id));
  EXPECT_FALSE(catalog_.file(*q.info.id));
  EXPECT_FALSE(catalog_.file(*copy.id));
  EXPECT_TRUE(catalog_.object(key + "/0")) << "the live file's thumbnail key went";
  EXPECT_TRUE(std::filesystem::exists(catalog_.upload_dir() / key));
}

// What an earlier run left in the deletion journal, as a kill leaves it: a deletion begun on a file whose
// chunk 0 is gone already, a closed one, a last line cut off, and lines that are no journal lines. The
// begun file is not restored, and resuming finishes it with its trash row and empties the journal.
TEST_F(PermanentDelete, ADeletionCutOffByAKillIsNeverUndoneAndFinishesWhenResumed) {
  AppContext& ctx = catalog_.ctx();
  const QueuedFile cut = uploaded("cut.bin", test::random_content(4'194'304 + 3), catalog_.s3_store());
  const QueuedFile closed = uploaded("closed.bin", "closed", catalog_.s3_store());
  const QueuedFile torn = uploaded("torn.bin", "torn", catalog_.s3_store());
  ASSERT_TRUE(move_to_trash(ctx, {*cut.info.id, *closed.info.id, *torn.info.id}));
  const std::string cut_trash = trash_id_of(cut);
  // The earlier run's deletion had taken chunk 0 when it was killed.
  const auto store = open_catalog_store(ctx, catalog_.s3_store());
  ASSERT_TRUE(store);
  ASSERT_TRUE(delete_objects(*store, object_keys_of(ctx), {*cut.info.object_key + "/0"}));
  const auto journal = std::filesystem::path(*ctx.data_dir.get()) / "database" / "deletions.journal";
  test::write_file(journal, "begin 01DEL0000000000000000000A " + *cut.info.id + " " + cut_trash + "\n" +
                                "entries 01DEL0000000000000000000A " + *cut.info.id + "\n" +
                                "begin 01DEL0000000000000000000B " + *closed.info.id + "\n" +
                                "entries 01DEL0000000000000000000B " + *closed.info.id + "\n" +
                                "end 01DEL0000000000000000000B\n" +
                                "begin ../x " + *closed.info.id + "\n" + "some other line\n" +
                                "begin 01DEL0000000000000000000C " + *torn.info.id);

  ASSERT_TRUE(restore_from_trash(ctx, {cut_trash, trash_id_of(closed), trash_id_of(torn)}));
  EXPECT_EQ(catalog_.file(*cut.info.id)->status, 2) << "a file whose deletion had begun came back";
  EXPECT_TRUE(FileToDeleteTable::select_by_id(ctx.db, cut_trash).value());
  EXPECT_EQ(catalog_.file(*closed.info.id)->status, 1);
  EXPECT_EQ(catalog_.file(*torn.info.id)->status, 1);

  resume_interrupted_deletions(ctx);
  EXPECT_FALSE(catalog_.file(*cut.info.id));
  EXPECT_FALSE(catalog_.task(*cut.task.id));
  EXPECT_FALSE(FileToDeleteTable::select_by_id(ctx.db, cut_trash).value());
  EXPECT_FALSE(catalog_.object(*cut.info.object_key + "/1"));
  EXPECT_FALSE(std::filesystem::exists(catalog_.upload_dir() / *cut.info.object_key));
  EXPECT_TRUE(catalog_.file(*closed.info.id));
  EXPECT_TRUE(catalog_.file(*torn.info.id));
  EXPECT_EQ(test::read_file(journal), "");
  EXPECT_FALSE(is_being_deleted(ctx, *cut.info.id));
}

// A journal line on its own deletes nothing: a deletion naming a live file that was never in the trash,
// even with an "entries" line, is dropped with a warning naming it, and the file keeps its rows and
// objects. A trashed file named by a line with no "entries" yet is still finished.
TEST_F(PermanentDelete, AJournalLineAloneNeverDeletesALiveFile) {
  AppContext& ctx = catalog_.ctx();
  orvel_depot_lib::testing::LogCapture capture;
  const QueuedFile live = uploaded("live.bin", "live", catalog_.s3_store());
  const QueuedFile trashed = uploaded("trashed.bin", "trashed", catalog_.s3_store());
  ASSERT_TRUE(move_to_trash(ctx, {*trashed.info.id}));
  const auto journal = std::filesystem::path(*ctx.data_dir.get()) / "database" / "deletions.journal";
  test::write_file(journal, "begin 01DEL0000000000000000000D " + *live.info.id + "\n" +
                                "entries 01DEL0000000000000000000D " + *live.info.id + "\n" +
                                "begin 01DEL0000000000000000000E " + *trashed.info.id + "\n");

  resume_interrupted_deletions(ctx);
  ASSERT_TRUE(catalog_.file(*live.info.id)) << "a journal line deleted a live file";
  EXPECT_EQ(catalog_.file(*live.info.id)->status, 1);
  EXPECT_TRUE(catalog_.task(*live.task.id));
  EXPECT_TRUE(catalog_.object(*live.info.object_key + "/0")) << "a journal line took a live file's object";
  EXPECT_TRUE(std::filesystem::exists(catalog_.upload_dir() / *live.info.object_key));
  EXPECT_FALSE(is_being_deleted(ctx, *live.info.id));
  EXPECT_EQ(capture.count("WARN", "01DEL0000000000000000000D"), 1u);
  EXPECT_FALSE(catalog_.file(*trashed.info.id));
  EXPECT_FALSE(catalog_.object(*trashed.info.object_key + "/0"));
}

// A journal that cannot be written refuses the deletion before anything goes, and the log says why.
TEST_F(PermanentDelete, AJournalThatCannotBeWrittenRefusesTheDeletionAndLogsItsCause) {
  AppContext& ctx = catalog_.ctx();
  orvel_depot_lib::testing::LogCapture capture;
  const QueuedFile q = uploaded("kept.bin", "kept", catalog_.s3_store());
  // A folder where the journal's file would be: every open for writing fails.
  std::filesystem::create_directories(std::filesystem::path(*ctx.data_dir.get()) / "database" / "deletions.journal");

  EXPECT_EQ(delete_file_complete(ctx, *q.info.id).error(), AppErrorKind::IOError);
  EXPECT_TRUE(catalog_.file(*q.info.id));
  EXPECT_TRUE(catalog_.object(*q.info.object_key + "/0"));
  EXPECT_EQ(capture.count("ERROR", "Is a directory"), 1u) << "the journal's failure was not logged with its cause";
}

// Many trash entries deleted for good at once, chosen or the whole trash: their rows go in a few
// statements instead of some per entry, and the DELETE requests of different entries overlap.
TEST_F(PermanentDelete, ManyTrashEntriesGoTogetherInBatches) {
  constexpr std::size_t FILES = 30;
  // One gauge per round; the first DELETE of a round waits for a second one beside it.
  std::array<orvel_depot_lib::testing::InFlightGauge, 2> gauges;
  std::atomic<std::size_t> round{0};
  std::atomic<bool> held{false};
  std::mutex mutex;
  std::set<std::string> deleted;
  LocalServer server([&](const httplib::Request& req, httplib::Response& res) {
    if (req.method != "DELETE") return;
    auto& gauge = gauges[round];
    gauge.enter(!held.exchange(true));
    gauge.leave();
    res.status = 204;
    std::lock_guard lock(mutex);
    deleted.insert(req.path);
  }, service_text("local_cert"), service_text("local_key"));
  const std::string store = catalog_.add_store("127.0.0.1:" + std::to_string(server.port()));
  AppContext& ctx = catalog_.ctx();
  auto recorder = std::make_shared<orvel_depot_lib::testing::StatementRecorder>();
  ctx.db.insert_interceptor(0, recorder);

  for (const bool all : {false, true}) {
    SCOPED_TRACE(all ? "whole trash" : "chosen entries");
    std::vector<QueuedFile> files;
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < FILES; ++i) {
      files.push_back(catalog_.queue_file((all ? "all" : "some") + std::to_string(i) + ".bin", "x", store));
      ids.push_back(*files.back().info.id);
    }
    ASSERT_TRUE(move_to_trash(ctx, ids));
    TextList chosen;
    if (!all) {
      for (const QueuedFile& q : files) chosen.push_back(trash_id_of(q));
    }
    const std::size_t row_deletions = recorder->texts_starting("delete from file_info").size();
    round = all ? 1 : 0;
    held = false;
    EXPECT_EQ(do_delete_files(ctx, DoDeleteFilesArgs{.ids = chosen, .is_delete_all = all}).code, "SUCCESS");
    EXPECT_LE(recorder->texts_starting("delete from file_info").size() - row_deletions, 2u)
        << "the entries' rows went one entry at a time";
    EXPECT_GT(gauges[round].most_at_once(), 1) << "the entries' deletions waited for each other";
    for (const QueuedFile& q : files) EXPECT_FALSE(catalog_.file(*q.info.id));
    EXPECT_TRUE(list_trash(ctx)->records.empty());
  }
  std::lock_guard lock(mutex);
  EXPECT_EQ(deleted.size(), 4 * FILES);  // each file's one chunk and its bare key
}

// A trash entry whose file came back by another road (a pulled row sets its status) is stale: deleting
// it for good, chosen or with the whole trash, removes the entry alone and never the file or its objects.
TEST_F(PermanentDelete, AStaleTrashEntryGoesAloneAndNeverTakesItsFile) {
  AppContext& ctx = catalog_.ctx();
  for (const bool all : {false, true}) {
    SCOPED_TRACE(all ? "whole trash" : "chosen entries");
    const QueuedFile live = uploaded(all ? "live-all.bin" : "live-some.bin", "live", catalog_.s3_store());
    const QueuedFile gone = uploaded(all ? "gone-all.bin" : "gone-some.bin", "gone", catalog_.s3_store());
    ASSERT_TRUE(move_to_trash(ctx, {*live.info.id, *gone.info.id}));
    const TextList chosen{trash_id_of(live), trash_id_of(gone)};
    ASSERT_TRUE(exec_rows(ctx.db, {"update file_info set status = 1 where id = ?", {db::DbValue(*live.info.id)}}));
    EXPECT_EQ(do_delete_files(ctx, DoDeleteFilesArgs{.ids = all ? TextList{} : chosen, .is_delete_all = all}).code,
              "SUCCESS");
    ASSERT_TRUE(catalog_.file(*live.info.id));
    EXPECT_EQ(catalog_.file(*live.info.id)->status, 1);
    EXPECT_TRUE(catalog_.object(*live.info.object_key + "/0"));
    EXPECT_FALSE(catalog_.file(*gone.info.id));
    EXPECT_FALSE(catalog_.object(*gone.info.object_key + "/0"));
    EXPECT_TRUE(list_trash(ctx)->records.empty()) << "the stale entry stayed in the trash";
  }
}

// A deletion waits for the file's transfer in flight before it takes anything, and a transfer that
// would start meanwhile is refused.
TEST_F(PermanentDelete, ADeletionWaitsForTheFilesRunningTransfer) {
  const QueuedFile q = uploaded("busy.bin", "busy", catalog_.s3_store());
  std::optional<Transfer> running = running_transfers().enter(*q.info.id);
  ASSERT_TRUE(running->entered());
  auto deleted = std::async(std::launch::async, [&] { return delete_file_complete(catalog_.ctx(), *q.info.id); });
  ASSERT_TRUE(eventually([&] { return running->stop_requested(); }, std::chrono::seconds(10)));
  EXPECT_EQ(running_transfers().enter(*q.info.id).entry(), TransferEntry::Stopped);
  EXPECT_EQ(deleted.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  EXPECT_TRUE(catalog_.object(*q.info.object_key + "/0")) << "an object went while the transfer ran";
  running.reset();
  ASSERT_TRUE(deleted.get());
  EXPECT_FALSE(catalog_.object(*q.info.object_key + "/0"));
  EXPECT_TRUE(running_transfers().enter(*q.info.id).entered()) << "the file stayed stopped";
}

TEST_F(PermanentDelete, IdsThatAreNoPlainIdsTouchNothing) {
  for (const char* id : {"", "..", "../x", "a/b"}) {
    EXPECT_EQ(delete_file_complete(catalog_.ctx(), id).error(), AppErrorKind::InvalidParameter) << id;
  }
  EXPECT_EQ(delete_file_to_delete(catalog_.ctx(), {}).error(), AppErrorKind::InvalidParameter);
}

}  // namespace
}  // namespace orvel_depot_lib::gfile
