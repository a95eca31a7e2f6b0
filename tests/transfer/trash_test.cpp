#include "app/gfile/trash/trash.h"

#include <gtest/gtest.h>

#include "app/catalog/index_db.h"
#include "app/gfile/tables/file_info_table.h"
#include "app/gfile/tables/trash_table.h"
#include "app/gfile/tables/upload_task_table.h"
#include "tests/tables/catalog_case.h"
#include "tests/support/index_reader.h"
#include "tests/tables/fixed_clock.h"

namespace orvel_depot_lib::gfile {
namespace {

using testing::CatalogCase;
using testing::FixedClock;

class Trash : public CatalogCase {
 protected:
  void SetUp() override {
    CatalogCase::SetUp();
    ASSERT_TRUE(index_db::open_index_db(ctx(), *ctx().data_dir.get()));
  }
  // A file (or, with type 0, a folder) in status 1 under `pid`, recorded in the name index; its id.
  std::string add(const std::string& pid, const std::string& name, std::int16_t type = 101) {
    auto row = new_file_info(pid, type, true, 1, 1, 1, 10, "store", Bytes(name.begin(), name.end()), "");
    EXPECT_TRUE(row);
    row->status = 1;
    EXPECT_TRUE(FileInfoTable::insert(db(), *row));
    EXPECT_TRUE(index_db::index_add_file(ctx(), pid, *row->id, name, 1));
    return *row->id;
  }
  serial::FileInfo file(const std::string& id) {
    auto row = FileInfoTable::select_by_id(db(), id);
    EXPECT_TRUE(row && *row);
    return row && *row ? **row : serial::FileInfo{};
  }
  std::vector<serial::FileToDelete> trash_rows_of(const std::string& file_id) {
    auto rows = db().query("select * from file_to_delete where file_id = ? order by ctime", {db::DbValue(file_id)});
    EXPECT_TRUE(rows);
    std::vector<serial::FileToDelete> out;
    for (auto& row : *rows) out.push_back(*decode_row<serial::FileToDelete>(std::move(row)));
    return out;
  }
  std::string name_of(const serial::FileInfo& row) { return std::string(row.name->begin(), row.name->end()); }
};

TEST_F(Trash, MovesEntriesThereOnceAndLeavesFolderContentsAlone) {
  const auto folder = add("0", "album", 0);
  const auto inside = add(folder, "a.jpg");
  const auto loose = add("0", "b.jpg");

  ASSERT_TRUE(move_to_trash(ctx(), {folder, loose, "01UNKNOWNUNKNOWNUNKNOWN00", loose}, FixedClock::at_millis(5000)));
  EXPECT_EQ(file(folder).status, 2);
  EXPECT_EQ(file(loose).status, 2);
  EXPECT_EQ(file(loose).mtime, 5000u);
  EXPECT_EQ(file(inside).status, 1);  // nothing walks the folder's subtree
  EXPECT_TRUE(trash_rows_of(inside).empty());
  ASSERT_EQ(trash_rows_of(loose).size(), 1u);  // named twice, trashed once

  // Trashing again keeps the first trash row, so the entry's 15 days are not restarted.
  ASSERT_TRUE(move_to_trash(ctx(), {loose}, FixedClock::at_millis(9000)));
  ASSERT_EQ(trash_rows_of(loose).size(), 1u);
  EXPECT_EQ(trash_rows_of(loose)[0].ctime, 5000u);
  EXPECT_EQ(file(loose).mtime, 5000u);

  auto empty = move_to_trash(ctx(), {});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().key(), "error.invalid.parameter");
}

TEST_F(Trash, ListsNewestFirstWithOpenedNames) {
  const auto first = add("0", "first.txt", 400);
  const auto second = add("0", "第二.txt", 400);
  ASSERT_TRUE(move_to_trash(ctx(), {first}, FixedClock::at_millis(1000)));
  ASSERT_TRUE(move_to_trash(ctx(), {second}, FixedClock::at_millis(2000)));

  auto page = list_trash(ctx());
  ASSERT_TRUE(page);
  ASSERT_EQ(page->records.size(), 2u);
  EXPECT_EQ(page->total, 2u);
  EXPECT_EQ(page->page_size, 100000u);
  EXPECT_EQ(page->records[0].file_id, second);
  EXPECT_EQ(page->records[0].name, "第二.txt");
  EXPECT_EQ(page->records[1].name, "first.txt");
  EXPECT_NE(page->records[0].id, second);  // the trash row's own id
}

TEST_F(Trash, RestoresInPlaceOrAtTheRootWhenTheFolderIsGone) {
  const auto kept_folder = add("0", "kept", 0);
  const auto in_kept = add(kept_folder, "x.jpg");
  const auto gone_folder = add("0", "gone", 0);
  const auto orphan = add(gone_folder, "clash.jpg");
  add("0", "clash.jpg");  // the root already holds the orphan's name
  ASSERT_TRUE(move_to_trash(ctx(), {in_kept, orphan}, FixedClock::at_millis(1000)));
  ASSERT_TRUE(FileInfoTable::delete_by_column(db(), "id", db::DbValue(gone_folder)));

  auto page = list_trash(ctx());
  ASSERT_TRUE(page);
  std::vector<std::string> trash_ids;
  for (const auto& r : page->records) trash_ids.push_back(*r.id);
  trash_ids.push_back(in_kept);  // a file id, not a trash id: passed over
  ASSERT_TRUE(restore_from_trash(ctx(), trash_ids, FixedClock::at_millis(7000)));

  EXPECT_EQ(file(in_kept).status, 1);
  EXPECT_EQ(file(in_kept).pid, kept_folder);
  EXPECT_EQ(file(in_kept).mtime, 7000u);
  EXPECT_EQ(file(orphan).status, 1);
  EXPECT_EQ(file(orphan).pid, "0");
  EXPECT_EQ(name_of(file(orphan)), "clash.jpg(1)");
  // The index follows the orphan to its new place and name; the entry left in place keeps its record.
  using orvel_depot_lib::testing::index_entry_of;
  using orvel_depot_lib::testing::index_name_of;
  EXPECT_EQ(index_entry_of(ctx(), "0", "clash.jpg(1)"), std::make_pair(orphan, std::uint8_t{1}));
  EXPECT_FALSE(index_entry_of(ctx(), gone_folder, "clash.jpg"));
  ASSERT_TRUE(index_name_of(ctx(), orphan));
  EXPECT_EQ(index_name_of(ctx(), orphan)->second, "0");
  EXPECT_EQ(index_name_of(ctx(), orphan)->first, *index_db::index_name(ctx(), "clash.jpg(1)"));
  EXPECT_EQ(index_entry_of(ctx(), kept_folder, "x.jpg"), std::make_pair(in_kept, std::uint8_t{1}));
  EXPECT_TRUE(trash_rows_of(in_kept).empty());
  EXPECT_TRUE(trash_rows_of(orphan).empty());
  EXPECT_EQ(count("file_to_delete"), 0);
}

TEST_F(Trash, RestoreRemovesEveryTrashRowOfTheFile) {
  const auto id = add("0", "twice.txt", 400);
  ASSERT_TRUE(move_to_trash(ctx(), {id}));
  // A second trash row, as a catalog written by an older version may hold.
  auto extra = new_file_to_delete(id);
  ASSERT_TRUE(extra && FileToDeleteTable::insert(db(), *extra));
  ASSERT_TRUE(restore_from_trash(ctx(), {*extra->id}));
  EXPECT_TRUE(trash_rows_of(id).empty());
  EXPECT_EQ(file(id).status, 1);
}

// A file comes back as it was trashed: one whose upload never finished (its task waiting, running or
// failed) comes back failed, never as a Done file whose chunks were never all stored; a finished upload,
// or a file this device did not upload, comes back Done.
TEST_F(Trash, RestoreGivesAnUnfinishedUploadBackAsFailed) {
  struct Case { const char* what; std::vector<std::uint8_t> tasks; std::uint8_t restored; };
  const std::vector<Case> cases{{"no upload task", {}, 1},
                                {"upload done", {1}, 1},
                                {"upload failed", {8}, 8},
                                {"upload waiting", {0}, 8},
                                {"upload running", {3}, 8},
                                {"done, then failed again", {1, 8}, 8}};
  std::vector<std::string> ids;
  for (const auto& c : cases) {
    const auto id = add("0", c.what, 400);
    for (const auto status : c.tasks) {
      auto task = new_file_upload_task(id, Bytes{'/', 'x'}, 10, 26);
      ASSERT_TRUE(task);
      task->status = status;
      ASSERT_TRUE(FileUploadTaskTable::insert(db(), *task));
    }
    ids.push_back(id);
  }
  ASSERT_TRUE(move_to_trash(ctx(), ids));
  auto page = list_trash(ctx());
  ASSERT_TRUE(page);
  std::vector<std::string> trash_ids;
  for (const auto& r : page->records) trash_ids.push_back(*r.id);
  ASSERT_TRUE(restore_from_trash(ctx(), trash_ids, FixedClock::at_millis(7000)));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(file(ids[i]).status, cases[i].restored);
    EXPECT_EQ(file(ids[i]).mtime, 7000u);
    EXPECT_TRUE(trash_rows_of(ids[i]).empty());
  }
}

// A statement that fails part-way leaves every entry of the call as it was: none in status 2 without
// its trash row, none restored without its trash rows gone.
TEST_F(Trash, AFailingStatementChangesNothing) {
  const auto a = add("0", "a.txt", 400);
  const auto b = add("0", "b.txt", 400);
  run("create trigger refuse_b before insert on file_to_delete when new.file_id = '" + b +
      "' begin select raise(abort, 'disk says no'); end");
  auto moved = move_to_trash(ctx(), {a, b});
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().key(), "error.db");
  EXPECT_EQ(file(a).status, 1);
  EXPECT_EQ(file(b).status, 1);
  EXPECT_EQ(count("file_to_delete"), 0);

  run("drop trigger refuse_b");
  ASSERT_TRUE(move_to_trash(ctx(), {a, b}));
  run("create trigger refuse_restore before update on file_info when new.id = '" + b +
      "' and new.status = 1 begin select raise(abort, 'disk says no'); end");
  auto page = list_trash(ctx());
  ASSERT_TRUE(page);
  std::vector<std::string> ids;
  for (const auto& r : page->records) ids.push_back(*r.id);
  ASSERT_FALSE(restore_from_trash(ctx(), ids));
  EXPECT_EQ(file(a).status, 2);
  EXPECT_EQ(file(b).status, 2);
  EXPECT_EQ(count("file_to_delete"), 2);
}

}  // namespace
}  // namespace orvel_depot_lib::gfile
