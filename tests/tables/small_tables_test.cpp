// The file_meta, task, playlist, trash and search history tables: constructors and the statements of
// their own beyond the generic forms.
#include <gtest/gtest.h>

#include "app/gfile/tables/download_task_table.h"
#include "app/gfile/tables/file_info_table.h"
#include "app/gfile/tables/file_meta_table.h"
#include "app/gfile/tables/file_star_table.h"
#include "app/gfile/tables/file_tag_table.h"
#include "app/gfile/tables/playlist_table.h"
#include "app/gfile/tables/search_history_table.h"
#include "app/gfile/tables/trash_table.h"
#include "app/gfile/tables/upload_task_table.h"
#include "tests/tables/catalog_case.h"
#include "tests/tables/fixed_clock.h"

namespace orvel_depot_lib::gfile {
namespace {

using namespace testing;

// The base time for the rows below. Tests add small offsets to it, so that their order by time is
// known.
constexpr std::int64_t T0 = 1'700'000'000'000;

TEST(SmallRows, Constructors) {
  const auto clock = FixedClock::at_millis(T0);
  auto meta = ok(new_file_meta("F", std::string(38, 'b'), bytes_of("/home/u/a.jpg"), clock));
  // The chunk length is 4 * 1024 * 1024 and the buffer length 16 * 1024, so one chunk is exactly
  // 256 buffers.
  EXPECT_EQ(meta.chunk_len, 4'194'304u);
  EXPECT_EQ(meta.buffer_len, 16'384u);
  EXPECT_FALSE(meta.thumb_file_key);
  EXPECT_EQ(meta.mtime, T0);
  EXPECT_EQ(meta.src, "");
  EXPECT_EQ(file_path_string(meta), "/home/u/a.jpg");

  auto upload = ok(new_file_upload_task("F", bytes_of("/a"), 10, 26, clock));
  // A new task starts with status 0, which the uploading page lists, and with an error text that
  // is empty but present.
  EXPECT_EQ(upload.status, 0);
  EXPECT_EQ(upload.progress, 0u);
  EXPECT_EQ(upload.err_msg, "");
  EXPECT_EQ(upload.ctime, upload.mtime);
  EXPECT_EQ(upload.cipher_total, 26);

  auto download = ok(new_file_download_task("F", bytes_of("/dl/Überblick.pdf"), 10, clock));
  EXPECT_EQ(ok(dst_path_string(download)), "/dl/Überblick.pdf");
  // 0xC3 opens a two-byte UTF-8 sequence and nothing follows it, so the path cannot become text.
  // An absent path is an error as well, not an empty string.
  download.dst_path = Bytes{0xC3};
  EXPECT_EQ(dst_path_string(download).error().kind(), AppErrorKind::ByteToStringError);
  download.dst_path.reset();
  EXPECT_FALSE(dst_path_string(download));

  auto star = ok(new_file_star("F", clock));
  auto listed = ok(new_playlist("F", clock));
  // The same clock reading still gives different ids, because each call draws its own random part.
  EXPECT_NE(star.id, listed.id);
  EXPECT_EQ(star.file_id, listed.file_id);
  EXPECT_EQ(listed.src, "");

  auto searched = ok(new_search_history({}, clock));
  EXPECT_EQ(searched.search_for, Bytes{});  // present and empty, not absent
  auto trashed = ok(new_file_to_delete("F", clock));
  EXPECT_NE(trashed.id, trashed.file_id);
  // The JSON keeps the field order of the row and writes ctime as a bare number.
  EXPECT_EQ(serial::serialize_row_json(trashed),
            "{\"id\":\"" + *trashed.id + "\",\"file_id\":\"F\",\"ctime\":" + std::to_string(T0) + "}");

  FileMeta bad_path;
  // The byte 0xFF never occurs in UTF-8. file_path_string answers an empty string for it, which
  // looks the same as an empty path, so code that must tell the two apart needs
  // try_file_path_string.
  bad_path.file_path = Bytes{0xFF};
  EXPECT_EQ(file_path_string(bad_path), "");
  EXPECT_EQ(try_file_path_string(bad_path).error().kind(), AppErrorKind::ByteToStringError);

  // One millisecond before 1970 no row can be stamped, so each constructor fails instead of
  // returning a row without id or time.
  const auto before_epoch = FixedClock::at_millis(-1);
  EXPECT_FALSE(new_file_meta("F", "n", {}, before_epoch));
  EXPECT_FALSE(new_file_upload_task("F", {}, 0, 0, before_epoch));
  EXPECT_FALSE(new_file_download_task("F", {}, 0, before_epoch));
  EXPECT_FALSE(new_file_star("F", before_epoch));
  EXPECT_FALSE(new_playlist("F", before_epoch));
  EXPECT_FALSE(new_file_tag("F", {}, {}, before_epoch));
  EXPECT_FALSE(new_search_history({}, before_epoch));
  EXPECT_FALSE(new_file_to_delete("F", before_epoch));
}

class SmallTables : public CatalogCase {};

TEST_F(SmallTables, MetaByFileId) {
  auto meta = ok(new_file_meta("F1", "n", bytes_of("/src/é.mov")));
  ok(FileMetaTable::insert(db(), meta));
  // The path column does not hold the plain bytes, yet the read below returns a row equal to the
  // original. Code that reads the column directly gets the stored form, not the path.
  EXPECT_NE(stored("file_meta", "file_path", *meta.id), byte_list(bytes_of("/src/é.mov")));
  take_statements();
  auto found = ok(FileMetaTable::select_by_file_id(db(), "F1"));
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, meta);
  EXPECT_EQ(take_texts(), std::vector<std::string>{"select * from file_meta where file_id = ?"});
  EXPECT_FALSE(ok(FileMetaTable::select_by_file_id(db(), *meta.id)));  // compares file_id, not id
  EXPECT_FALSE(ok(FileMetaTable::select_by_file_id(db(), "F2")));

  // The schema allows a second meta row for one file. The select has no limit, so it sees both and
  // refuses to choose, while the delete by file_id removes both.
  ok(FileMetaTable::insert(db(), ok(new_file_meta("F1", "n2", bytes_of("/b")))));
  auto doubled = FileMetaTable::select_by_file_id(db(), "F1");
  ASSERT_FALSE(doubled);
  EXPECT_EQ(doubled.error().kind(), AppErrorKind::Db);
  EXPECT_EQ(ok(FileMetaTable::delete_by_column(db(), "file_id", db::DbValue("F1"))), 2u);
}

TEST_F(SmallTables, TaskStatusAndPages) {
  std::vector<FileUploadTask> uploads;
  // Statuses 0, 3 and 8 count as unfinished and 1 as finished, which gives the totals of 3 and 2
  // below.
  for (std::uint8_t status : {0, 3, 8, 1, 1}) {
    auto task = ok(new_file_upload_task("F", bytes_of("/up"), 1, 2));
    task.status = status;
    // The size is read before the push, so the times run from T0 to T0 + 4. The third task, with
    // status 8, is therefore the newest of the unfinished ones.
    task.mtime = T0 + uploads.size();
    ok(FileUploadTaskTable::insert(db(), task));
    uploads.push_back(task);
  }
  EXPECT_NE(stored("file_upload_task", "dst_path", *uploads[0].id), byte_list(bytes_of("/up")));
  take_statements();

  auto running = ok(FileUploadTaskTable::select_page_uploading(db(), {0, 10}, SqlTail::page("", {0, 10})));
  ASSERT_EQ(running.records.size(), 3u);
  EXPECT_EQ(running.records[0].id, uploads[2].id);  // newest change first
  EXPECT_EQ(running.total, 3u);
  EXPECT_EQ(running.page_no, 1u);
  // Page 3 of size 20 skips 40 rows and finds none. The total is still 2 because the count
  // statement carries no limit or offset.
  auto finished = ok(FileUploadTaskTable::select_page_finished(db(), {3, 20}, SqlTail::page("", {3, 20})));
  EXPECT_TRUE(finished.records.empty());
  EXPECT_EQ(finished.total, 2u);
  EXPECT_EQ(take_texts(), (std::vector<std::string>{
                              "select count(1) as count from file_upload_task where status in (0,3,8) order by mtime desc ",
                              "select * from file_upload_task where status in (0,3,8) order by mtime desc limit 10 offset 0",
                              "select count(1) as count from file_upload_task where status in (1) order by mtime desc ",
                              "select * from file_upload_task where status in (1) order by mtime desc limit 20 offset 40"}));

  // A failure records its key; a later success clears it again.
  ok(FileUploadTaskTable::update_status(db(), uploads[1], 8, "error.object.storage.put.object.forbidden",
                                        FixedClock::at_millis(T0 + 100)));
  // The change moves mtime and leaves ctime alone, so the task also moves up in a listing ordered
  // by mtime.
  auto failed = *ok(FileUploadTaskTable::select_by_id(db(), *uploads[1].id));
  EXPECT_EQ(failed.status, 8);
  EXPECT_EQ(failed.err_msg, "error.object.storage.put.object.forbidden");
  EXPECT_EQ(failed.mtime, T0 + 100);
  EXPECT_EQ(failed.ctime, uploads[1].ctime);
  // No error key is passed, and the statement always assigns err_msg, so the old key is
  // overwritten with an empty text.
  ok(FileUploadTaskTable::update_status(db(), failed, 1));
  EXPECT_EQ(ok(FileUploadTaskTable::select_by_id(db(), *uploads[1].id))->err_msg, "");
  EXPECT_EQ(take_texts().front(), "update file_upload_task set status=?,mtime=?,err_msg=? where id=?");

  auto download = ok(new_file_download_task("F", bytes_of("/dl"), 5));
  ok(FileDownloadTaskTable::insert(db(), download));
  FileDownloadTask unknown;
  // This task was never given an id, and updating its status still counts as success. A caller
  // learns nothing from it about whether a row changed.
  ok(FileDownloadTaskTable::update_status(db(), unknown, 8, "error.download.get.object.failed"));
  take_statements();
  ok(FileDownloadTaskTable::update_status(db(), download, 8, "error.download.get.object.failed"));
  // Downloads use 0, 4 and 8 as their unfinished statuses where uploads use 0, 3 and 8. A failed
  // download, status 8, stays in this list.
  auto downloading = ok(FileDownloadTaskTable::select_page_downloading(db(), {1, 10}, SqlTail::page("", {1, 10})));
  ASSERT_EQ(downloading.records.size(), 1u);
  EXPECT_EQ(downloading.records[0].status, 8);
  EXPECT_EQ(take_texts(), (std::vector<std::string>{
                              "update file_download_task set status=?,mtime=?,err_msg=? where id=?",
                              "select count(1) as count from file_download_task where status in (0,4,8) order by mtime "
                              "desc ",
                              "select * from file_download_task where status in (0,4,8) order by mtime desc limit 10 "
                              "offset 0"}));
}

TEST_F(SmallTables, PlaylistReadsNewestFirstAndEmpties) {
  for (int i = 0; i < 3; ++i) {
    // The files are F0, F1 and F0 again, so the table is shown to keep a repeated file as a
    // separate entry.
    auto entry = ok(new_playlist(i == 2 ? "F0" : "F" + std::to_string(i)));
    entry.ctime = T0 + i;
    ok(PlaylistTable::insert(db(), entry));
  }
  take_statements();
  auto all = ok(PlaylistTable::select_all(db()));
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].ctime, T0 + 2);
  EXPECT_EQ(all[0].file_id, "F0");  // the same file twice
  EXPECT_EQ(all[2].file_id, "F0");
  ok(PlaylistTable::delete_all(db()));
  // The second call runs on an empty table and must succeed as well.
  ok(PlaylistTable::delete_all(db()));
  EXPECT_TRUE(ok(PlaylistTable::select_all(db())).empty());
  EXPECT_EQ(take_texts(), (std::vector<std::string>{"select * from playlist  order by ctime desc", "delete from playlist",
                                                    "delete from playlist", "select * from playlist  order by ctime desc"}));
}

TEST_F(SmallTables, TrashListingJoinsNamesAndKeepsItsOwnIds) {
  auto file = ok(new_file_info("0", 106, true, 0, 0, 0, 1, "S", bytes_of("old photo.jpg"), "jpg"));
  ok(FileInfoTable::insert(db(), file));
  auto with_file = ok(new_file_to_delete(*file.id));
  with_file.ctime = T0 + 1;
  // No file_info row has this id. The left join keeps the trash entry anyway and leaves its name
  // and type absent, so such leftovers still show up in the listing and can be removed.
  auto orphan = ok(new_file_to_delete("gone"));
  orphan.ctime = T0 + 2;
  ok(FileToDeleteTable::insert(db(), with_file));
  ok(FileToDeleteTable::insert(db(), orphan));
  take_statements();

  // With paging, page 3 of size 1 would skip both entries. The statement has no limit, so the
  // request affects just the reported numbers.
  auto page = ok(FileToDeleteTable::select_page_with_file(db(), {3, 1}));
  EXPECT_EQ(page.page_no, 3u);  // every entry whatever the page
  EXPECT_EQ(page.page_size, 1u);
  EXPECT_EQ(page.total, 2u);
  ASSERT_EQ(page.records.size(), 2u);
  const auto& newest = page.records[0];
  EXPECT_EQ(newest.id, orphan.id);
  EXPECT_EQ(newest.file_id, "gone");
  EXPECT_FALSE(newest.name);
  EXPECT_FALSE(newest.f_type);
  const auto& joined = page.records[1];
  // The select returns two columns called id, first the file's and then the trash row's own
  // through d.*. The second must end up in the record, because the delete at the end of this test
  // goes by that id.
  EXPECT_EQ(joined.id, with_file.id);  // the trash row's id, not the file's
  EXPECT_EQ(joined.file_id, file.id);
  // The name comes from the joined file row and arrives in readable form, ready to show.
  EXPECT_EQ(joined.name, bytes_of("old photo.jpg"));
  EXPECT_EQ(joined.f_type, 106);
  EXPECT_EQ(joined.ctime, T0 + 1);
  EXPECT_EQ(take_texts(), (std::vector<std::string>{
                              "select   count(1) as count from file_to_delete d left join file_info f on d.file_id=f.id "
                              "order by d.ctime desc",
                              "select   f.id,f.name,f.file_type as f_type,d.* from file_to_delete d left join file_info f "
                              "on d.file_id=f.id order by d.ctime desc"}));

  // Zero for both numbers is reported as page 1 and size 10, the same defaults as in the other
  // paged reads.
  auto reported = ok(FileToDeleteTable::select_page_with_file(db(), {0, 0}));
  EXPECT_EQ(reported.page_no, 1u);
  EXPECT_EQ(reported.page_size, 10u);
  EXPECT_TRUE(ok(FileToDeleteTable::select_by_id(db(), *with_file.id)));
  EXPECT_FALSE(ok(FileToDeleteTable::select_by_id(db(), *file.id)));
  EXPECT_EQ(ok(FileToDeleteTable::delete_by_column(db(), "id", db::DbValue(*with_file.id))), 1u);
}

TEST_F(SmallTables, RecentSearchWordsAreDistinctOpenedAndAtMostTen) {
  EXPECT_TRUE(ok(SearchHistoryTable::select_recent(db(), ctx(), {1, 10})).records.empty());
  std::vector<std::string> words = {"holi", "holi", "Holi", " holi", ""};
  // Twelve more words after the first five give more distinct words than the limit of ten lets
  // through.
  for (int i = 0; i < 12; ++i) words.push_back("w" + std::to_string(i));
  std::uint64_t t = T0;
  for (const auto& w : words) {
    auto row = ok(new_search_history(bytes_of(w)));
    // Each row gets a later time than the one before, so "w11" is the newest without any tie.
    row.ctime = t++;
    ok(SearchHistoryTable::insert(db(), row));
  }
  take_statements();
  auto page = ok(SearchHistoryTable::select_recent(db(), ctx(), {1, 10}));
  EXPECT_EQ(take_texts(),
            std::vector<std::string>{"SELECT DISTINCT search_for from search_history order by ctime desc limit 10"});
  ASSERT_EQ(page.records.size(), 10u);
  EXPECT_EQ(page.records[0].search_for, bytes_of("w11"));
  // The statement selects the search text alone, so the other fields of the row stay absent. No
  // count is run either, which is why the total is 0.
  EXPECT_FALSE(page.records[0].id);
  EXPECT_EQ(page.total, 0u);
  EXPECT_EQ(page.page_no, 1u);
  EXPECT_EQ(page.page_size, 10u);

  // Starts over without the numbered words, since under the limit of ten they would push out the
  // five compared next.
  run("delete from search_history");
  for (const auto& w : {"holi", "holi", "Holi", " holi", ""}) {
    auto row = ok(new_search_history(bytes_of(w)));
    row.ctime = t++;
    ok(SearchHistoryTable::insert(db(), row));
  }
  std::vector<std::string> recent;
  // DISTINCT compares the stored column, so equal words must be stored as equal bytes for the
  // second "holi" to vanish. Case and leading spaces are kept, which makes five rows four words.
  for (const auto& r : ok(SearchHistoryTable::select_recent(db(), ctx(), {1, 10})).records) {
    recent.emplace_back(as_text(*r.search_for));
  }
  // Sorting takes the order out of the comparison, leaving just the question of which words
  // remain.
  std::sort(recent.begin(), recent.end());
  EXPECT_EQ(recent, (std::vector<std::string>{"", " holi", "Holi", "holi"}));
}

}  // namespace
}  // namespace orvel_depot_lib::gfile
