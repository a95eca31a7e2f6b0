// The name order snapshot answers exactly what the statements answer — name-ordered pages of a folder
// and the name search — and follows every change of the catalog, also one made by another handle on
// the same file; a key reset drops it.
#include "app/gfile/service/name_snapshot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <thread>

#include "app/catalog/key_custody.h"
#include "app/catalog/name_order.h"
#include "app/gfile/service/folder_listing.h"
#include "app/gfile/service/prev_next.h"
#include "app/gfile/tables/sql_tail.h"
#include "tests/browse/service_case.h"

namespace orvel_depot_lib::gfile::testing {
namespace {

std::vector<std::string> ids_of(const PagedResult<FileInfo>& page) {
  std::vector<std::string> ids;
  for (const auto& r : page.records) ids.push_back(r.id.value_or("?"));
  return ids;
}

class NameSnapshot : public ServiceCase {
 protected:
  // The page from the snapshot and from the statement, which must agree in every field.
  // Reads the snapshot now, as the cache's thread does after a change.
  void read_snapshot() { ASSERT_TRUE(current_name_snapshot(ctx())); }

  void expect_same_folder_page(const std::string& pid, bool descending, const db::PageRequest& request) {
    SCOPED_TRACE(::testing::Message() << pid << " desc " << descending << " page " << request.page_no << " size "
                                    << request.page_size);
    auto fast = name_page_of_folder(ctx(), request, pid, descending);
    ASSERT_TRUE(fast);
    auto slow = ok(FileInfoTable::select_page_by_pid(db(), request, pid, SqlTail::name_page(descending, request)));
    EXPECT_EQ(ids_of(*fast), ids_of(slow));
    EXPECT_EQ(fast->total, slow.total);
    EXPECT_EQ(fast->page_no, slow.page_no);
    EXPECT_EQ(fast->page_size, slow.page_size);
    if (!fast->records.empty()) EXPECT_EQ(fast->records.front().name, slow.records.front().name);
  }

  std::vector<std::string> listed(const std::string& pid) {
    read_snapshot();
    auto page = name_page_of_folder(ctx(), {1, 100}, pid, false);
    EXPECT_TRUE(page);
    std::vector<std::string> names;
    if (page) {
      for (const auto& r : page->records) names.push_back(name_string(r));
    }
    return names;
  }
};

TEST_F(NameSnapshot, PagesAndSearchesAgreeWithTheStatements) {
  for (const char* name : {"b.jpg", "a.jpg", "b.jpg", "B.jpg", "ab", "é.jpg", "100%_sure", "100 sure", "日本_1",
                           "a_b", "A%B", "", "b.jpg", "z"}) {
    add("P", name, 106);
  }
  add("P", "trashed b", 106, 2);
  add("P", "uploading b", 106, 0);
  add("Q", "elsewhere b", 106);
  read_snapshot();

  for (bool descending : {false, true}) {
    for (const db::PageRequest& request :
         {db::PageRequest{1, 100}, db::PageRequest{2, 5}, db::PageRequest{3, 5}, db::PageRequest{4, 5},
          db::PageRequest{1, 1}, db::PageRequest{14, 1}, db::PageRequest{0, 3}, db::PageRequest{-2, 3},
          db::PageRequest{1, 0}, db::PageRequest{1, -4},
          db::PageRequest{std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max()}}) {
      expect_same_folder_page("P", descending, request);
    }
    expect_same_folder_page("no such folder", descending, {1, 10});
  }

  for (const char* key : {"b", "B", "%", "_", "a_", "100%", "100_s", "%\\_%", "日本", "é", "É", "' OR 1=1 --", "zz"}) {
    SCOPED_TRACE(key);
    for (const db::PageRequest& request : {db::PageRequest{1, 100}, db::PageRequest{2, 2}, db::PageRequest{1, 0}}) {
      auto fast = name_search_page(ctx(), request, key);
      ASSERT_TRUE(fast);
      auto slow = ok(FileInfoTable::select_page_by_name(db(), request, key));
      EXPECT_EQ(ids_of(*fast), ids_of(slow));
      EXPECT_EQ(fast->total, slow.total);
    }
  }
  EXPECT_FALSE(name_search_page(ctx(), {1, 10}, ""));  // every entry: the plain statement serves
}

TEST_F(NameSnapshot, FollowsEveryChangeOfTheCatalog) {
  const std::string b = add("P", "b", 106);
  const std::string c = add("P", "c", 106);
  EXPECT_EQ(listed("P"), (std::vector<std::string>{"b", "c"}));

  ok(FileInfoTable::update_name(db(), bytes_of("d"), 2'000, b));
  EXPECT_EQ(listed("P"), (std::vector<std::string>{"c", "d"}));

  ok(FileInfoTable::update_status(db(), row_of(c), 2));
  EXPECT_EQ(listed("P"), (std::vector<std::string>{"d"}));

  {  // a change inside a transaction counts once it commits
    auto tx = db().begin();
    ASSERT_TRUE(tx);
    ok(FileInfoTable::update_place(*tx, b, "Q", bytes_of("d"), 3'000));
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_TRUE(listed("P").empty());
  const auto moved = ok(get_prev_next_file(ctx(), b, "Q", 0));
  EXPECT_EQ(moved.row_num, 0u);
  ASSERT_EQ(moved.prev_next_ids.size(), 1u);
  EXPECT_EQ(moved.prev_next_ids.front().id, b);

  // A row put in by another handle on the same file (another process, as the tests do).
  auto other = catalog().reopen();
  ASSERT_TRUE(other);
  ASSERT_TRUE(set_main_secret_key(*other, "correct horse", std::string(orvel_depot_lib::testing::TEST_COLUMN_NONCE)));
  other->column_nonce.set(std::string(orvel_depot_lib::testing::TEST_COLUMN_NONCE));
  auto row = ok(new_file_info("P", 106, true, 0, 0, 0, 1, STORE_ID, bytes_of("from afar"), "jpg"));
  row.status = 1;
  ok(FileInfoTable::insert(other->db, row));
  EXPECT_EQ(listed("P"), (std::vector<std::string>{"from afar"}));
  read_snapshot();
  auto found = name_search_page(ctx(), {1, 10}, "afar");
  ASSERT_TRUE(found);
  EXPECT_EQ(ids_of(*found), (std::vector<std::string>{*row.id}));
}

TEST_F(NameSnapshot, AChangeHandsTheReadingToTheCacheThread) {
  add("P", "b", 106);
  read_snapshot();
  ASSERT_TRUE(name_page_of_folder(ctx(), {1, 10}, "P", false));
  add("P", "a", 106);
  // Out of date: this call is left to the statements, and the cache's thread reads the new snapshot.
  EXPECT_FALSE(ready_name_snapshot(ctx()));
  for (int i = 0; i < 500 && !ready_name_snapshot(ctx()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto page = name_page_of_folder(ctx(), {1, 10}, "P", false);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->records.size(), 2u);
  EXPECT_EQ(name_string(page->records.front()), "a");
}

TEST_F(NameSnapshot, AKeyResetDropsItAndALockedCatalogUsesTheStatements) {
  add("P", "b", 106);
  read_snapshot();
  ASSERT_TRUE(name_page_of_folder(ctx(), {1, 10}, "P", false));
  EXPECT_TRUE(ctx().name_order->holds_snapshot());

  reset_key_cells(ctx());
  EXPECT_FALSE(ctx().name_order->holds_snapshot());
  EXPECT_FALSE(name_page_of_folder(ctx(), {1, 10}, "P", false));
  EXPECT_FALSE(name_search_page(ctx(), {1, 10}, "b"));
  EXPECT_FALSE(ctx().name_order->holds_snapshot());
}

TEST_F(NameSnapshot, AnEntryWithoutItsIdLeavesEveryAnswerToTheStatements) {
  add("P", "b", 106);
  run("insert into file_info (pid, status, file_type) values ('P', 1, 106)");
  EXPECT_FALSE(current_name_snapshot(ctx()));
  EXPECT_FALSE(name_page_of_folder(ctx(), {1, 10}, "P", false));
  auto page = ok(list_dir_by_pid(ctx(), {.pid = "P", .order_type = 0, .page_no = 1, .page_size = 10}));
  EXPECT_EQ(page.total, 2u);
}

}  // namespace
}  // namespace orvel_depot_lib::gfile::testing
