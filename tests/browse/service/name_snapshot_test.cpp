// The name order snapshot answers exactly what the statements answer — name-ordered pages of a folder
// and the name search — and follows every change of the catalog in place, also rows another handle on
// the same file puts in; a caller that comes before it is built waits for it; a key reset drops it.
#include "app/gfile/service/name_snapshot.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>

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
  // Waits until the snapshot serves (building it when none is kept).
  void read_snapshot() { ASSERT_TRUE(with_name_snapshot(ctx(), [](const name_order::Snapshot&) {})); }

  // The page from the snapshot and from the statement, which must agree in every field.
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

  // The column-ordered pages and the recent files from the snapshot agree with their statements.
  void expect_same_column_pages(const std::string& pid) {
    for (std::uint8_t order : {2, 3, 4, 5, 9}) {
      for (const db::PageRequest& request : {db::PageRequest{1, 200}, db::PageRequest{2, 3}, db::PageRequest{1, 0}}) {
        SCOPED_TRACE(::testing::Message() << pid << " order " << int(order) << " page " << request.page_no);
        auto fast = column_page_of_folder(ctx(), request, pid, order);
        ASSERT_TRUE(fast);
        auto slow = ok(FileInfoTable::select_page_by_pid(db(), request, pid, SqlTail::ordered_page(order, request)));
        EXPECT_EQ(ids_of(*fast), ids_of(slow));
        EXPECT_EQ(fast->total, slow.total);
      }
    }
    for (const db::PageRequest& request : {db::PageRequest{1, 200}, db::PageRequest{2, 4}}) {
      auto fast = recent_files_page(ctx(), request);
      ASSERT_TRUE(fast);
      auto slow = ok(FileInfoTable::select_page_recent(db(), request, SqlTail::page("order by mtime desc ", request)));
      EXPECT_EQ(ids_of(*fast), ids_of(slow));
      EXPECT_EQ(fast->total, slow.total);
    }
  }

  // Previous/next in the column orders from the snapshot agrees with the numbering statements, for the
  // first `files` files of the folder by name.
  void expect_same_prev_next(const std::string& pid, std::int64_t files = 500) {
    constexpr FileTypeRange PICTURES{100, 200};
    const db::PageRequest first{1, files};
    for (std::uint8_t order : {2, 3, 4, 5, 7}) {
      const std::uint8_t sql_order = order <= 5 ? order : 3;
      for (const auto& row :
           ok(FileInfoTable::select_page_by_pid(db(), first, pid, SqlTail::name_page(false, first)))
               .records) {
        SCOPED_TRACE(::testing::Message() << "order " << int(order) << " " << *row.id);
        auto got = get_prev_next_file(ctx(), *row.id, pid, order);
        auto position = ok(FileInfoTable::query_rownum(db(), pid, *row.id, sql_order, PICTURES));
        if (!position) {
          EXPECT_FALSE(got);
          continue;
        }
        ASSERT_TRUE(got);
        EXPECT_EQ(got->row_num, position->rownum);
        auto around = ok(FileInfoTable::query_file_ids_by_rownum(db(), pid, sql_order, PICTURES,
                                                                 std::max<std::int64_t>(position->rownum - 1, 0),
                                                                 position->rownum + 1));
        ASSERT_EQ(got->prev_next_ids.size(), around.size());
        for (std::size_t i = 0; i < around.size(); ++i) {
          EXPECT_EQ(got->prev_next_ids[i].rownum, around[i].rownum);
          EXPECT_EQ(got->prev_next_ids[i].id, around[i].id);
        }
      }
    }
  }

  // Previous/next by name from the snapshot agrees with the folder's name listing: for the pictures at
  // `places` among the listing's pictures (every one when empty; a place past them is the last), and for
  // `not_a_picture`, a file of the folder that is not one, which stands after the last of them.
  void expect_same_prev_next_by_name(const std::string& pid, bool descending,
                                     std::vector<std::size_t> places = {},
                                     const std::string& not_a_picture = "") {
    const db::PageRequest all{1, 100'000};
    std::vector<std::string> pictures;
    for (const auto& row :
         ok(FileInfoTable::select_page_by_pid(db(), all, pid, SqlTail::name_page(descending, all))).records) {
      if (row.file_type && *row.file_type >= 100 && *row.file_type < 200) pictures.push_back(*row.id);
    }
    ASSERT_FALSE(pictures.empty());
    if (places.empty()) {
      for (std::size_t i = 0; i < pictures.size(); ++i) places.push_back(i);
    }
    const auto ids_of_window = [](const PrevNextFileResult& got) {
      std::vector<std::pair<std::uint32_t, std::string>> ids;
      for (const auto& n : got.prev_next_ids) ids.emplace_back(n.rownum, n.id);
      return ids;
    };
    for (std::size_t place : places) {
      const std::size_t i = std::min(place, pictures.size() - 1);
      SCOPED_TRACE(::testing::Message() << pid << " desc " << descending << " at " << i);
      const auto got = ok(get_prev_next_file(ctx(), pictures[i], pid, descending ? 1 : 0));
      EXPECT_EQ(got.row_num, i);
      std::vector<std::pair<std::uint32_t, std::string>> expected;
      if (i > 0) expected.emplace_back(i - 1, pictures[i - 1]);
      expected.emplace_back(i, pictures[i]);
      if (i + 1 < pictures.size()) expected.emplace_back(i + 1, pictures[i + 1]);
      EXPECT_EQ(ids_of_window(got), expected);
    }
    if (!not_a_picture.empty()) {
      const auto got = ok(get_prev_next_file(ctx(), not_a_picture, pid, descending ? 1 : 0));
      EXPECT_EQ(got.row_num, pictures.size());
      const std::vector<std::pair<std::uint32_t, std::string>> last{{pictures.size() - 1, pictures.back()}};
      EXPECT_EQ(ids_of_window(got), last);
    }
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

  using namespace std::string_literals;
  for (const std::string& key : {"b"s, "B"s, "%"s, "_"s, "a_"s, "100%"s, "100_s"s, "%\\_%"s, "日本"s, "é"s, "É"s,
                                 "' OR 1=1 --"s, "zz"s, "JPG"s, "b\0zz"s, "\0"s, "a\0"s}) {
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

// An empty name opens to no bytes at all; as the first name a build opens it is written as any other.
TEST_F(NameSnapshot, AnEmptyNameOpenedFirstIsKept) {
  add("P", "", 106);
  add("P", "a", 106);
  read_snapshot();
  EXPECT_EQ(listed("P"), (std::vector<std::string>{"", "a"}));
}

// Names that agree on their first eight, sixteen or more bytes, that end where another goes on, that
// repeat, or that hold bytes above 0x7f: pages are in the byte order of the statements, and previous/next
// by name follows that order.
TEST_F(NameSnapshot, NamesSharingLongPrefixesKeepTheByteOrder) {
  std::vector<std::string> names{"abcdefgh",         "abcdefg",          "abcdefghi",         "abcdefgh\x01",
                                 "abcdefghabcdefgh", "abcdefghabcdefgh", "abcdefghabcdefgha", "abcdefghabcdefg",
                                 "abcdefgh\xff",     "\xff\xfe",         "abcdefgh ",         "abcdefghabcdefgh\x7f"};
  for (int i = 0; i < 40; ++i) names.push_back("IMG_20230101_" + std::to_string(1000 - i * 7 % 90) + ".jpg");
  for (const std::string& name : names) add("P", name, 106);
  read_snapshot();
  for (bool descending : {false, true}) {
    expect_same_folder_page("P", descending, {1, 100});
    expect_same_folder_page("P", descending, {2, 7});
    expect_same_prev_next_by_name("P", descending);
  }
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

// Equal and absent mtimes and sizes: pages, recent files and previous/next in the column orders are
// those of the catalog's statements.
TEST_F(NameSnapshot, ColumnOrdersAgreeWithTheStatements) {
  for (int i = 0; i < 12; ++i) add("P", "p" + std::to_string(i), i % 4 == 3 ? 201 : 106, 1, i % 3, 1'000 + i % 2);
  add("P", "folder", 0);
  add("P", "trashed", 106, 2);
  add("Q", "elsewhere", 106, 1, 5, 999);
  run("update file_info set mtime = null where id = ?", {db::DbValue(add("P", "no mtime", 106))});
  run("update file_info set size = null where id = ?", {db::DbValue(add("P", "no size", 106))});
  read_snapshot();
  expect_same_column_pages("P");
  expect_same_prev_next("P");
  expect_same_column_pages("no such folder");
  EXPECT_FALSE(get_prev_next_file(ctx(), "no such id", "P", 3));
}

// Each kind of change reaches the snapshot in place: one whole reading, and every page and search agrees
// with the statements after each change.
TEST_F(NameSnapshot, FollowsEachKindOfChangeWithoutReadingAgain) {
  const std::string b = add("P", "b", 106);
  const std::string c = add("P", "c", 106);
  const std::string uploading = add("P", "up b", 106, 0);
  read_snapshot();
  const auto expect_agrees = [this](const char* what) {
    SCOPED_TRACE(what);
    for (const char* pid : {"P", "Q"}) {
      for (bool descending : {false, true}) expect_same_folder_page(pid, descending, {1, 200});
    }
    for (const char* key : {"b", "B", "_"}) {
      auto fast = name_search_page(ctx(), {1, 200}, key);
      ASSERT_TRUE(fast);
      auto slow = ok(FileInfoTable::select_page_by_name(db(), {1, 200}, key));
      EXPECT_EQ(ids_of(*fast), ids_of(slow));
      EXPECT_EQ(fast->total, slow.total);
    }
  };
  expect_agrees("built");

  add("P", "a b", 106);
  expect_agrees("created");
  ok(FileInfoTable::update_name(db(), bytes_of("bb"), 2'000, c));
  expect_agrees("renamed");
  ok(FileInfoTable::update_place(db(), b, "Q", bytes_of("b moved"), 2'000));
  expect_agrees("moved");
  ok(FileInfoTable::update_status(db(), row_of(b), 2));
  expect_agrees("trashed");
  ok(FileInfoTable::update_status(db(), row_of(b), 1));
  expect_agrees("restored");
  ok(FileInfoTable::update_status(db(), row_of(uploading), 1));
  expect_agrees("upload finished");
  run("delete from file_info where id = '" + c + "'");
  expect_agrees("deleted");
  {  // a batch in one transaction, large enough to rebuild the folder's orders at once
    auto tx = db().begin();
    ASSERT_TRUE(tx);
    for (int i = 0; i < 100; ++i) {
      auto row = ok(new_file_info("Q", 106, true, 0, 0, 0, 1, STORE_ID, bytes_of("copy b " + std::to_string(i % 7)), "jpg"));
      row.status = 1;
      ok(FileInfoTable::insert(*tx, row));
    }
    ASSERT_TRUE(tx->commit());
  }
  expect_agrees("copied in one transaction");
  run("update file_info set status = 2 where pid = 'Q' and rowid % 3 = 0");
  expect_agrees("many trashed by one statement");
  {  // a rolled back change leaves the snapshot as it was
    auto tx = db().begin();
    ASSERT_TRUE(tx);
    ok(FileInfoTable::update_name(*tx, bytes_of("never"), 3'000, b));
    ASSERT_TRUE(tx->rollback());
  }
  expect_agrees("rolled back");
  expect_same_column_pages("P");
  expect_same_column_pages("Q");
  expect_same_prev_next("Q");
  EXPECT_EQ(ctx().name_order->whole_reads(), 1u);
}

// A folder large enough to be sorted in slices on several threads (an odd count of slices too) comes
// out in the orders one sort gives: names in byte order, equal names (spread over every slice) in row id
// order, both directions; mtimes and sizes with absent ones first, equal ones in row id order.
TEST(NameOrderSnapshot, ALargeFolderSortedInSlicesKeepsEveryOrder) {
  constexpr int ENTRIES = 60'000;
  for (unsigned threads : {3u, 4u}) {
    SCOPED_TRACE(threads);
    std::vector<name_order::Row> rows;
    std::vector<std::pair<std::string, std::int64_t>> expected;
    std::vector<std::tuple<bool, std::int64_t, std::int64_t>> by_mtime, by_size;
    for (int i = 0; i < ENTRIES; ++i) {
      // Row ids out of their reading order; names sharing 8- and 16-byte prefixes, repeating, ending
      // where others go on, with bytes above 0x7f.
      const std::int64_t rowid = (static_cast<std::int64_t>(i) * 7'919) % ENTRIES + 1;
      std::string name = "IMG_2023" + std::string(i % 3 == 0 ? "0101_" : "0101_\xe6\x97\xa5") + std::to_string(i % 9'973);
      if (i % 5 == 0) name.resize(8 + i % 9);
      const std::optional<std::int64_t> mtime = i % 7 == 0 ? std::nullopt : std::optional<std::int64_t>(i % 1'000);
      const std::optional<std::int64_t> size = i % 11 == 0 ? std::nullopt : std::optional<std::int64_t>(i % 17);
      rows.push_back({.rowid = rowid, .id = "id" + std::to_string(rowid), .pid = "P", .file_type = 106, .mtime = mtime,
                      .size = size, .finished = true, .name = name});
      expected.emplace_back(name, rowid);
      by_mtime.emplace_back(mtime.has_value(), mtime.value_or(0), rowid);
      by_size.emplace_back(size.has_value(), size.value_or(0), rowid);
    }
    name_order::Snapshot snapshot;
    ASSERT_TRUE(snapshot.add_read(std::move(rows)));
    snapshot.finish_reading(threads);

    const auto rowids = [&](const std::vector<std::uint32_t>& order) {
      std::vector<std::int64_t> out;
      for (std::uint32_t slot : order) out.push_back(snapshot.entry(slot).rowid);
      return out;
    };
    std::ranges::sort(expected);
    std::vector<std::int64_t> ascending;
    for (const auto& e : expected) ascending.push_back(e.second);
    EXPECT_EQ(rowids(snapshot.folder("P", false)), ascending);
    std::ranges::stable_sort(expected, [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::int64_t> descending;
    for (const auto& e : expected) descending.push_back(e.second);
    EXPECT_EQ(rowids(snapshot.folder("P", true)), descending);
    // The first entries chosen without the name orders are those the orders begin with.
    for (bool desc : {false, true}) {
      const std::vector<std::uint32_t>& order = snapshot.folder("P", desc);
      for (std::size_t count : {0, 1, 2, 977, ENTRIES, ENTRIES + 3}) {
        SCOPED_TRACE(::testing::Message() << "desc " << desc << " first " << count);
        const std::vector<std::uint32_t> first(order.begin(), order.begin() + std::min<std::size_t>(count, order.size()));
        EXPECT_EQ(snapshot.first_by_name("P", desc, count), first);
        EXPECT_EQ(snapshot.first_by_name("P", desc, count, threads), first);
      }
    }
    EXPECT_TRUE(snapshot.first_by_name("no such folder", false, 5).empty());
    for (auto [order, keys] : {std::pair{name_order::Order::Mtime, &by_mtime}, std::pair{name_order::Order::Size, &by_size}}) {
      std::ranges::sort(*keys);
      std::vector<std::int64_t> sorted;
      for (const auto& k : *keys) sorted.push_back(std::get<2>(k));
      EXPECT_EQ(rowids(snapshot.folder("P", order)), sorted);
    }
    std::ranges::sort(by_mtime);
    std::vector<std::int64_t> recent;
    for (const auto& k : by_mtime) recent.push_back(std::get<2>(k));
    EXPECT_EQ(rowids(snapshot.recent()), recent);
  }
}

// A search read in pieces on several threads counts and pages its matches as one reading in row id
// order does: pages within a piece, across pieces, further on than a piece keeps, and past the end.
TEST(NameOrderSnapshot, ASearchReadInPiecesCountsAndPagesAsOneReadingDoes) {
  constexpr int ENTRIES = 160'000;
  std::vector<name_order::Row> rows;
  for (int i = 0; i < ENTRIES; ++i) {
    const std::int64_t rowid = (static_cast<std::int64_t>(i) * 7'919) % ENTRIES + 1;
    // About one name in three matches, unevenly over the row ids.
    const std::string name =
        (rowid % 3 == 0 || rowid % 1'000 < 40 ? "match " : "other ") + std::to_string(rowid);
    rows.push_back({.rowid = rowid,
                    .id = "id" + std::to_string(rowid),
                    .pid = "P",
                    .file_type = 106,
                    .finished = true,
                    .name = name});
  }
  name_order::Snapshot snapshot;
  ASSERT_TRUE(snapshot.add_read(std::move(rows)));
  snapshot.finish_reading(4);
  const auto accepts = [](const char* name) { return std::string_view(name).starts_with("match"); };
  std::vector<std::uint32_t> every;
  std::size_t in_first_third = 0;  // where the first piece ends when three read it
  for (std::size_t i = 0; i < snapshot.by_rowid().size(); ++i) {
    const std::uint32_t slot = snapshot.by_rowid()[i].second;
    if (!accepts(snapshot.name_of(snapshot.entry(slot)).data())) continue;
    every.push_back(slot);
    if (i < ENTRIES / 3) ++in_first_third;
  }
  const std::size_t total = every.size();
  ASSERT_GT(total, 3u * 8'192u);
  const std::pair<std::size_t, std::size_t> pages[] = {{0, 0},
                                                       {0, 10},
                                                       {0, total},
                                                       {17'000, 18'000},
                                                       {in_first_third - 5, in_first_third + 5},
                                                       {9'000, 9'100},
                                                       {total - 3, total},
                                                       {total, total + 50},
                                                       {total + 7, total + 9}};
  for (unsigned threads : {1u, 3u, 4u}) {
    for (const auto& [begin, end] : pages) {
      SCOPED_TRACE(::testing::Message() << threads << " threads, [" << begin << ", " << end << ")");
      const auto found = snapshot.matching(accepts, begin, end, threads);
      EXPECT_EQ(found.total, total);
      const std::size_t from = std::min(begin, total), to = std::min(end, total);
      EXPECT_EQ(found.slots, std::vector<std::uint32_t>(every.begin() + from, every.begin() + to));
    }
  }
}

// The first listing after unlock is served by the snapshot: it waits for the build under way, and a
// change committed while the build reads is in the answer.
// A search needs every name: right after unlock it waits for the build, and sees a change made during
// it. A small folder's listing meanwhile is left to its statements, which open only that folder's names.
TEST_F(NameSnapshot, ASearchRightAfterUnlockWaitsForTheBuild) {
  add("P", "b", 106);
  std::mutex mu;
  std::condition_variable cv;
  bool reached = false;
  bool released = false;
  ctx().name_order->set_build_gate([&] {
    std::unique_lock lock(mu);
    reached = true;
    cv.notify_all();
    cv.wait(lock, [&] { return released; });
  });
  start_name_snapshot(ctx());
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return reached; });
  }
  EXPECT_FALSE(name_page_of_folder(ctx(), {1, 10}, "P", false));  // the build is held
  auto search = std::async(std::launch::async, [this] { return name_search_page(ctx(), {1, 10}, "jpg"); });
  add("P", "a.jpg", 106);  // lands while the build is held
  {
    std::lock_guard lock(mu);
    released = true;
  }
  cv.notify_all();
  auto found = search.get();
  ASSERT_TRUE(found);  // from the snapshot, not left to the statements
  std::vector<std::string> names;
  for (const auto& r : found->records) names.push_back(name_string(r));
  EXPECT_EQ(names, (std::vector<std::string>{"a.jpg"}));
  EXPECT_EQ(ctx().name_order->whole_reads(), 1u);
  ctx().name_order->set_build_gate(nullptr);
}

// A build begun while the catalog is locked (as at start-up) reads every row without the key and waits
// for the unlock to open the names: then it serves what the statements give, a name that does not open
// included, with a change made while it waited, from its one reading.
TEST_F(NameSnapshot, ABuildBegunWhileLockedOpensTheNamesOnceUnlocked) {
  add("P", "b", 106);
  add("P", "ab", 106);
  const std::string trashed = add("P", "b trashed later", 106);
  run("insert into file_info (id, pid, status, file_type, name) values ('unsealed', 'P', 1, 106, '[98,98]')");
  reset_key_cells(ctx());
  std::mutex mu;
  std::condition_variable cv;
  bool waiting = false;
  ctx().name_order->set_unlock_wait_gate([&] {
    std::lock_guard lock(mu);
    waiting = true;
    cv.notify_all();
  });
  start_name_snapshot(ctx());
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return waiting; });
  }
  EXPECT_FALSE(name_search_page(ctx(), {1, 10}, "b"));  // locked: the statements serve
  run("update file_info set status = 2 where id = ?", {db::DbValue(trashed)});
  catalog().unlock();
  start_name_snapshot(ctx());  // as the unlock does
  read_snapshot();
  ctx().name_order->set_unlock_wait_gate(nullptr);
  for (bool descending : {false, true}) expect_same_folder_page("P", descending, {1, 100});
  EXPECT_EQ(listed("P"), (std::vector<std::string>{"ab", "b", "bb"}));
  for (const char* key : {"b", "bb", "trashed"}) {
    SCOPED_TRACE(key);
    auto fast = name_search_page(ctx(), {1, 100}, key);
    ASSERT_TRUE(fast);
    auto slow = ok(FileInfoTable::select_page_by_name(db(), {1, 100}, key));
    EXPECT_EQ(ids_of(*fast), ids_of(slow));
    EXPECT_EQ(fast->total, slow.total);
  }
  EXPECT_EQ(ctx().name_order->whole_reads(), 1u);
}

// A search, a first page of a folder too large for its statements, previous/next, and the pages by mtime
// and size, that come while a build sorts the names it opened after the unlock are answered from those
// names as the statements answer them: ties in row id order both ways, the second page as well. After a
// change (the caller's own, or a row another handle put in) they wait for the end of the build instead, which
// brings the change in.
TEST_F(NameSnapshot, WhatNeedsNoNameOrderWhileTheNamesAreSortedIsServedFromTheOpenedNames) {
  using namespace std::chrono_literals;
  add("P", "b", 106);
  add("P", "ab", 106);
  add("Q", "b elsewhere", 106);
  add("P", "b trashed", 106, 2);
  run("insert into file_info (id, pid, status, file_type, name) values ('unsealed', 'P', 1, 106, '[98,98]')");
  const std::string not_a_picture = add("Big", "n5", 201);
  {
    std::vector<FileInfo> big;
    for (int i = 0; i < SMALL_FOLDER + 200; ++i) {  // finished ones above SMALL_FOLDER
      auto row = ok(new_file_info("Big", 106, true, 0, 0, 0, 1, STORE_ID, bytes_of("n" + std::to_string(i % 37)), "jpg"));
      row.status = i % 50 == 0 ? 2 : 1;
      big.push_back(std::move(row));
    }
    auto tx = db().begin();
    ASSERT_TRUE(tx);
    ok(FileInfoTable::insert_list(*tx, big, 500));
    ASSERT_TRUE(tx->commit());
  }
  auto other = catalog().reopen();
  ASSERT_TRUE(other);
  ASSERT_TRUE(set_main_secret_key(*other, "correct horse", std::string(orvel_depot_lib::testing::TEST_COLUMN_NONCE)));
  other->column_nonce.set(std::string(orvel_depot_lib::testing::TEST_COLUMN_NONCE));

  // A search for "b", or a page of folder "Big" by name.
  struct Ask {
    db::PageRequest request;
    std::optional<bool> descending;
  };
  const std::vector<Ask> asks{{{1, 100}, {}}, {{2, 2}, {}},  {{1, 50}, false},
                              {{2, 50}, false}, {{1, 50}, true}, {{3, 7}, true}};
  const auto answer = [this, &asks] {
    std::vector<std::optional<PagedResult<FileInfo>>> pages;
    for (const Ask& a : asks) {
      pages.push_back(a.descending ? name_page_of_folder(ctx(), a.request, "Big", *a.descending)
                                   : name_search_page(ctx(), a.request, "b"));
    }
    return pages;
  };
  enum class Change { None, Own, Foreign };
  for (Change change : {Change::None, Change::Own, Change::Foreign}) {
    SCOPED_TRACE(static_cast<int>(change));
    reset_key_cells(ctx());
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    bool released = false;
    ctx().name_order->set_names_open_gate([&] {
      std::unique_lock lock(mu);
      open = true;
      cv.notify_all();
      cv.wait(lock, [&] { return released; });
    });
    start_name_snapshot(ctx());
    catalog().unlock();
    start_name_snapshot(ctx());  // as the unlock does
    {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return open; });
    }
    if (change == Change::Own) add("Big", "b own", 106);
    if (change == Change::Foreign) {
      auto row = ok(new_file_info("Big", 106, true, 0, 0, 0, 1, STORE_ID, bytes_of("b from afar"), "jpg"));
      row.status = 1;
      ok(FileInfoTable::insert(other->db, row));
    }
    auto found = std::async(std::launch::async, answer);
    if (change == Change::None) {
      EXPECT_EQ(found.wait_for(30s), std::future_status::ready);
      // So are previous/next, and the mtime and size pages and the recent files, which read only the
      // orders that need no name (a call that waited for the sort would wait out the hold).
      auto by_columns = std::async(std::launch::async, [this, &not_a_picture] {
        expect_same_column_pages("Big");
        expect_same_prev_next("Big", 1);
        for (bool descending : {false, true}) {
          expect_same_prev_next_by_name("Big", descending, {0, 1, 2600, SMALL_FOLDER + 200}, not_a_picture);
        }
      });
      EXPECT_EQ(by_columns.wait_for(30s), std::future_status::ready);
      EXPECT_TRUE(ctx().name_order->building());  // still held before the sort
    } else {
      EXPECT_EQ(found.wait_for(300ms), std::future_status::timeout) << "served without the change";
    }
    {
      std::lock_guard lock(mu);
      released = true;
    }
    cv.notify_all();
    const auto pages = found.get();
    for (std::size_t i = 0; i < asks.size(); ++i) {
      SCOPED_TRACE(i);
      ASSERT_TRUE(pages[i]);
      const Ask& a = asks[i];
      auto slow = ok(a.descending ? FileInfoTable::select_page_by_pid(db(), a.request, "Big",
                                                                       SqlTail::name_page(*a.descending, a.request))
                                  : FileInfoTable::select_page_by_name(db(), a.request, "b"));
      EXPECT_EQ(ids_of(*pages[i]), ids_of(slow));
      EXPECT_EQ(pages[i]->total, slow.total);
    }
    read_snapshot();
    ctx().name_order->set_names_open_gate(nullptr);
  }
}

// A build that waits for an unlock that never comes ends when the cache stops.
TEST_F(NameSnapshot, AStopEndsABuildThatWaitsForTheUnlock) {
  add("P", "b", 106);
  reset_key_cells(ctx());
  std::promise<void> waiting;
  ctx().name_order->set_unlock_wait_gate([&] { waiting.set_value(); });
  start_name_snapshot(ctx());
  waiting.get_future().wait();
  ctx().name_order->stop();
  EXPECT_FALSE(ctx().name_order->building());
  EXPECT_FALSE(ctx().name_order->holds_snapshot());
}

// While the builds are held, as they are while a password is checked, a build begun while locked steps
// aside (between the parts it reads and the pieces it sorts); once the hold ends it goes on to its wait
// for the unlock.
TEST_F(NameSnapshot, AHeldBuildStepsAsideUntilTheHoldEnds) {
  using namespace std::chrono_literals;
  add("P", "b", 106);
  reset_key_cells(ctx());
  std::promise<void> reading;
  std::promise<void> read;
  ctx().name_order->set_build_gate([&] { reading.set_value(); });
  ctx().name_order->set_unlock_wait_gate([&] { read.set_value(); });
  std::optional<name_order::BuildsHeld> held(std::in_place, *ctx().name_order);
  start_name_snapshot(ctx());
  reading.get_future().wait();
  auto done = read.get_future();
  EXPECT_EQ(done.wait_for(300ms), std::future_status::timeout) << "the build went on while its builds were held";
  held.reset();
  EXPECT_EQ(done.wait_for(30s), std::future_status::ready);
  ctx().name_order->set_build_gate(nullptr);
  ctx().name_order->set_unlock_wait_gate(nullptr);
}

// While the sort is held, as a search or a first page holds it from its wait for the names until it has
// read its rows, a build opens its names but does not sort them; a search is answered from them
// meanwhile, and once the hold ends the build finishes.
TEST_F(NameSnapshot, ASortHoldLetsTheNamesOpenButHoldsTheirSort) {
  using namespace std::chrono_literals;
  add("P", "b", 106);
  add("P", "ab", 106);
  std::promise<void> opened;
  ctx().name_order->set_names_open_gate([&] { opened.set_value(); });
  std::optional<name_order::SortHeld> held(std::in_place, *ctx().name_order);
  start_name_snapshot(ctx());
  ASSERT_EQ(opened.get_future().wait_for(30s), std::future_status::ready) << "the opening was held";
  EXPECT_FALSE(ctx().name_order->wait_ready(300ms)) << "the names were sorted while their sort was held";
  auto found = name_search_page(ctx(), {1, 10}, "b");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->total, 2u);
  EXPECT_TRUE(ctx().name_order->building());
  held.reset();
  EXPECT_TRUE(ctx().name_order->wait_ready(30s));
  EXPECT_EQ(listed("P"), (std::vector<std::string>{"ab", "b"}));
  ctx().name_order->set_names_open_gate(nullptr);
}

// Without a snapshot yet, a listing and a search build it and are answered from it.
TEST_F(NameSnapshot, TheFirstListingAndSearchAreServedByTheSnapshot) {
  add("P", "b", 106);
  add("P", "a", 106);
  auto page = name_page_of_folder(ctx(), {1, 10}, "P", false);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->total, 2u);
  auto found = name_search_page(ctx(), {1, 10}, "A");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->total, 1u);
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
  EXPECT_FALSE(with_name_snapshot(ctx(), [](const name_order::Snapshot&) {}));
  EXPECT_FALSE(name_page_of_folder(ctx(), {1, 10}, "P", false));
  auto page = ok(list_dir_by_pid(ctx(), {.pid = "P", .order_type = 0, .page_no = 1, .page_size = 10}));
  EXPECT_EQ(page.total, 2u);
}

}  // namespace
}  // namespace orvel_depot_lib::gfile::testing
