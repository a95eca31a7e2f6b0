/*
 * Checks the file_info table code: how rows are built and named, which SQL the queries send, and
 * which rows come back. The first tests work on plain values; the fixture tests run against an
 * unlocked catalog and store their rows through add(). The statement recorder stands in front of
 * the column cipher, so recorded arguments show names in the clear, while stored() shows them
 * sealed. take_statements() returns what has arrived since its last call, so a test drains it
 * after its inserts and before the calls whose texts it compares.
 */
#include "app/gfile/tables/file_info_table.h"

#include <gtest/gtest.h>

#include "app/gfile/tables/file_star_table.h"
#include "tests/tables/catalog_case.h"
#include "tests/tables/fixed_clock.h"

namespace orvel_depot_lib::gfile {
namespace {

using namespace testing;

// Milliseconds since the Unix epoch. Tests add small offsets to it, so time order is set by the
// test and not by the machine's clock.
constexpr std::int64_t T0 = 1'700'000'000'000;

TEST(FileInfoRows, NewFileAndNewDir) {
  const auto clock = FixedClock::at_millis(T0);
  // The values 1, 2 and 3 differ on purpose of the checks below: they must land in oatime, omtime
  // and octime in that order, while atime, mtime and ctime come from the clock.
  auto file = ok(new_file_info("P", -31073, true, 1, 2, 3, 99, "S", bytes_of("x.doc"), "doc", clock));
  EXPECT_EQ(file.id->size(), 26u);
  EXPECT_EQ(file.object_key, file.id);  // an unlisted extension still has a non-zero kind
  // Follows from the third argument: true gives 16384, and the call with false further down gives
  // 0.
  EXPECT_EQ(file.flags, 16384);
  EXPECT_EQ(file.status, 0);
  EXPECT_EQ(file.mode, 0);
  EXPECT_EQ(file.atime, T0);
  EXPECT_EQ(file.mtime, T0);
  EXPECT_EQ(file.ctime, T0);
  EXPECT_EQ(file.oatime, 1u);
  EXPECT_EQ(file.omtime, 2u);
  EXPECT_EQ(file.octime, 3u);
  EXPECT_EQ(file.src, "");
  EXPECT_EQ(ok(new_file_info("P", 106, false, 0, 0, 0, 0, "S", {}, "jpg", clock)).flags, 0);

  auto dir = ok(new_dir({.name = "Photos", .pid = "0", .is_encrypt = true, .store_id = "S9"}, clock));
  EXPECT_EQ(dir.file_type, 0);
  EXPECT_FALSE(dir.object_key);
  EXPECT_FALSE(dir.media_type);
  EXPECT_EQ(dir.store_id, "0");  // the payload's store is not used
  EXPECT_EQ(dir.flags, 16384);
  EXPECT_EQ(dir.size, 0);
  EXPECT_EQ(dir.name, bytes_of("Photos"));
  for (auto t : {dir.atime, dir.mtime, dir.ctime, dir.oatime, dir.omtime, dir.octime}) EXPECT_EQ(t, T0);

  // Five milliseconds before the epoch. Row times are bound as unsigned 64-bit values, where -5
  // would turn into a huge time, so both builders must return an error instead of a row.
  const auto before_epoch = FixedClock::at_millis(-5);
  EXPECT_FALSE(new_file_info("P", 106, true, 0, 0, 0, 0, "S", {}, "jpg", before_epoch));
  EXPECT_FALSE(new_dir({.name = "d", .pid = "0"}, before_epoch));
}

TEST(FileInfoRows, NameAccessors) {
  FileInfo row;
  row.name = bytes_of("café.txt");
  EXPECT_EQ(name_string(row), "café.txt");
  EXPECT_EQ(ok(try_name_string(row)), "café.txt");
  // Two ways to have no readable name: bytes that are not valid UTF-8, and no name at all.
  // name_string turns both into an empty string; a caller that must tell them from a real name
  // needs try_name_string.
  for (auto bad : {std::optional<Bytes>(Bytes{0xFF, 0xFE}), std::optional<Bytes>()}) {
    row.name = bad;
    EXPECT_EQ(name_string(row), "");
    auto tried = try_name_string(row);
    ASSERT_FALSE(tried);
    EXPECT_EQ(tried.error().kind(), AppErrorKind::ByteToStringError);
  }
}

TEST(FileInfoRows, SortByNameIsBytewiseAndStable) {
  std::vector<FileIdName> entries(4);
  const char* names[] = {"b", "Z", "a", "b"};
  // The id is the entry's starting position, so the sorted ids reveal what happened to the two
  // equal names "b", at 0 and 3.
  for (int i = 0; i < 4; ++i) {
    entries[i].id = std::to_string(i);
    entries[i].name = bytes_of(names[i]);
  }
  sort_by_name(entries, false);
  std::vector<std::string> ids;
  for (auto& e : entries) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "0", "3"}));  // "Z" < "a"; equal names keep order
  // Descending is not the ascending list reversed: that would give 3, 0, 2, 1. Equal names keep
  // their order here too, so 0 stays ahead of 3.
  sort_by_name(entries, true);
  ids.clear();
  for (auto& e : entries) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"0", "3", "2", "1"}));
}

// Fixture for the tests that look at both the statements sent and the rows returned.
class FileInfoStatements : public CatalogCase {
 protected:
  // Stores an entry of folder `pid` and returns its id.
  std::string add(std::string_view pid, std::string_view name, std::uint8_t status = 1, std::int16_t type = 106,
                  std::int64_t size = 1, std::uint64_t mtime = T0) {
    // A new row starts in status 0 with the clock's time. Status and mtime are therefore
    // overwritten before the insert; with status 0 the row would be missing from the lists that
    // ask for status 1.
    auto row = ok(new_file_info(std::string(pid), type, true, 0, 0, 0, size, "S", bytes_of(name), "jpg"));
    row.status = status;
    row.mtime = mtime;
    ok(FileInfoTable::insert(db(), row));
    return *row.id;
  }

  std::vector<std::string> names_of(const std::vector<FileInfo>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(name_string(r));
    return out;
  }
};

TEST_F(FileInfoStatements, NamesAreSealedAtRestAndOpenedOnRead) {
  const std::string id = add("0", "holiday.jpg");
  // The raw column is checked as well, because the read below would also succeed if nothing had
  // been sealed.
  EXPECT_NE(stored("file_info", "name", id), byte_list(bytes_of("holiday.jpg")));
  EXPECT_EQ(ok(FileInfoTable::select_by_id(db(), id))->name, bytes_of("holiday.jpg"));
}

// The lookup's name argument is sealed on its way, so it meets the sealed column; any status counts,
// letter case does, and other folders do not.
TEST_F(FileInfoStatements, SameNameLookupFindsTheSealedName) {
  const std::string kept = add("P", "report.pdf");
  add("P", "trashed.pdf", 2);
  take_statements();
  // The match relies on sealing being repeatable: the same name must give the same sealed bytes in
  // the argument as in the column, or the equality would miss.
  auto found = ok(FileInfoTable::select_by_pid_name(db(), "P", bytes_of("report.pdf")));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, kept);
  auto seen = take_statements();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].sql, "select * from file_info where pid = ? and name = ? limit 1");
  // Still the plain name, since the recorder sees the arguments before the cipher does.
  EXPECT_EQ(seen[0].args[1], byte_list(bytes_of("report.pdf")));

  EXPECT_TRUE(ok(FileInfoTable::select_by_pid_name(db(), "P", bytes_of("trashed.pdf"))));
  EXPECT_FALSE(ok(FileInfoTable::select_by_pid_name(db(), "P", bytes_of("Report.pdf"))));
  EXPECT_FALSE(ok(FileInfoTable::select_by_pid_name(db(), "Q", bytes_of("report.pdf"))));
  // Bound as an argument, this is just a name that no row has. Pasted into the text, it would make
  // the condition true for other rows.
  EXPECT_FALSE(ok(FileInfoTable::select_by_pid_name(db(), "P", bytes_of("' or 1=1 --"))));
}

// What the unique-name helper of the file service does with the lookup: try the name, then the name
// followed by "(n)", until one is free.
TEST_F(FileInfoStatements, UniqueNameTakesTheFirstFreeSuffix) {
  add("P", "photo.jpg");
  add("P", "photo.jpg(2)");
  // Round 0 tries the bare name and round n the name with "(n)", at one lookup per round. The loop
  // ends because only finitely many names are taken.
  auto unique = [&](std::string base) {
    for (int n = 0;; ++n) {
      std::string candidate = n == 0 ? base : base + "(" + std::to_string(n) + ")";
      if (!ok(FileInfoTable::select_by_pid_name(db(), "P", bytes_of(candidate)))) return candidate;
    }
  };
  // The suffix search stops at the first gap: "(1)" is free, so the existing "(2)" is never looked
  // at.
  EXPECT_EQ(unique("photo.jpg"), "photo.jpg(1)");
  EXPECT_EQ(unique("other.jpg"), "other.jpg");
}

TEST_F(FileInfoStatements, IdAndNameListByBounds) {
  add("P", "dir", 1, 0);
  add("P", "pic", 1, 106);
  add("P", "song", 1, 300);
  add("P", "uploading", 0, 106);
  add("P", "trashed", 2, 106);
  add("Q", "elsewhere", 1, 106);
  // A bound of -1 means no bound and leaves its condition out of the text. The argument count is
  // therefore one for the folder plus one for each bound given.
  struct Case {
    std::int32_t begin, end;
    std::string_view text;
    std::size_t args, rows;
  };
  // The begin bound is inclusive and the end bound exclusive. Folder P has types 0, 106 and 300 in
  // status 1: no bounds give 3 rows, 100 to 200 gives only 106, from 100 gives 106 and 300, and
  // below 200 gives 0 and 106.
  for (auto c : {Case{-1, -1, "select id,name from file_info where status = 1 and pid=?", 1, 3},
                 Case{100, 200, "select id,name from file_info where status = 1 and pid=? and file_type>=? and file_type<?",
                      3, 1},
                 Case{100, -1, "select id,name from file_info where status = 1 and pid=? and file_type>=?", 2, 2},
                 Case{-1, 200, "select id,name from file_info where status = 1 and pid=? and file_type<?", 2, 2}}) {
    SCOPED_TRACE(c.text);
    // Without this the first round would also count the inserts above.
    take_statements();
    auto rows = ok(FileInfoTable::select_id_name_by_pid(db(), "P", c.begin, c.end));
    EXPECT_EQ(rows.size(), c.rows);
    auto seen = take_statements();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].sql, c.text);
    EXPECT_EQ(seen[0].args.size(), c.args);
  }
  auto pictures = ok(FileInfoTable::select_id_name_by_pid(db(), "P", 100, 200));
  ASSERT_EQ(pictures.size(), 1u);
  EXPECT_EQ(pictures[0].name, bytes_of("pic"));
}

TEST_F(FileInfoStatements, SelectListTexts) {
  add("P", "a", 1, 106, 1, T0 + 1);
  add("P", "b", 1, 106, 1, T0 + 2);
  add("P", "c", 2, 106);
  add("Q", "d", 1, 0);
  take_statements();
  auto all = ok(FileInfoTable::select_list(db(), "P", 106, 0, 10, 1));
  EXPECT_EQ(names_of(all), std::vector<std::string>{"a"});  // newest first, then skip one
  // An empty folder id adds no condition either, so the entry of Q is counted with a and b. This
  // call's text has no order and no limit.
  auto none = ok(FileInfoTable::select_list(db(), "", 0, 2, 0, 0));
  EXPECT_EQ(none.size(), 3u);  // every row not in the trash; type 0 adds no condition
  // UINT64_MAX does not fit SQLite's signed 64-bit integers, yet the call must succeed and return
  // both rows outside the trash. With offset 0 the text has no offset part.
  auto huge = ok(FileInfoTable::select_list(db(), "P", 0, 0, UINT64_MAX, 0));
  EXPECT_EQ(huge.size(), 2u);
  EXPECT_EQ(take_texts(), (std::vector<std::string>{
                              "select * from file_info f where f.status<>2 and f.pid=? and f.file_type=?  order by "
                              "mtime desc limit ? offset ?",
                              "select * from file_info f where f.status<>2 ",
                              "select * from file_info f where f.status<>2 and f.pid=?  order by mtime desc limit ?"}));
}

TEST_F(FileInfoStatements, FolderAndRecentPages) {
  add("P", "old", 1, 106, 5, T0 + 1);
  add("P", "new", 1, 106, 1, T0 + 3);
  add("P", "sub", 1, 0, 0, T0 + 2);
  add("P", "gone", 2, 106);
  add("Q", "other", 1, 300, 1, T0 + 4);
  take_statements();

  // The tail carries the order and the limit into the text, so it is built from the same request
  // that is passed beside it; otherwise records and page would disagree.
  auto page = ok(FileInfoTable::select_page_by_pid(db(), {1, 20}, "P", SqlTail::ordered_page(3, {1, 20})));
  EXPECT_EQ(names_of(page.records), (std::vector<std::string>{"new", "sub", "old"}));
  EXPECT_EQ(page.total, 3u);
  // Order 5 sorts by size, largest first: old 5, new 1, sub 0. Page 2 with one row per page skips
  // old and shows new.
  auto by_size = ok(FileInfoTable::select_page_by_pid(db(), {2, 1}, "P", SqlTail::ordered_page(5, {2, 1})));
  EXPECT_EQ(names_of(by_size.records), std::vector<std::string>{"new"});
  // Page number 0 is taken as page 1, with offset 0. The recent list spans folders but leaves out
  // entries of type 0, so sub is absent.
  auto recent = ok(FileInfoTable::select_page_recent(db(), {0, 20}, SqlTail::page("order by mtime desc ", {0, 20})));
  EXPECT_EQ(names_of(recent.records), (std::vector<std::string>{"other", "new", "old"}));
  EXPECT_EQ(recent.page_no, 1u);

  // A page takes two statements: first a count without the tail, which gives the full total, then
  // the rows.
  EXPECT_EQ(take_texts(), (std::vector<std::string>{
                              "select count(1) as count from file_info where pid = ? and status=1 ",
                              "select * from file_info where pid = ? and status=1  order by mtime desc limit 20 offset 0",
                              "select count(1) as count from file_info where pid = ? and status=1 ",
                              "select * from file_info where pid = ? and status=1  order by size desc limit 1 offset 1",
                              "select count(1) as count from file_info where file_type<>0 and status=1 ",
                              "select * from file_info where file_type<>0 and status=1 order by mtime desc limit 20 "
                              "offset 0"}));

  // A folder without rows is an empty page with total 0, not an error.
  auto empty = ok(FileInfoTable::select_page_by_pid(db(), {1, 20}, "no-such-folder", SqlTail::ordered_page(3, {1, 20})));
  EXPECT_EQ(empty.total, 0u);
  EXPECT_TRUE(empty.records.empty());
}

// The key word is matched against the opened names with LIKE semantics; the page is the requested one.
TEST_F(FileInfoStatements, SearchMatchesOpenedNames) {
  add("F", "holiday.jpg");
  add("F", "Holiday2.JPG");
  add("F", "notes.txt");
  add("F", "holiday-old.jpg", 2);  // in the trash
  add("G", "a_b 100%.txt");
  add("G", "it's \"quoted\".txt");
  add("G", "Fotos", 1, 0);
  struct Case {
    std::string_view key_word;
    std::vector<std::string> names;
  };
  // The key word's own % and _ act as wildcards: h_l finds the "hol" of holiday, and y%jpg covers
  // both "y.jpg" and "y2.JPG". The trashed holiday-old.jpg would match several of these words and
  // must stay out.
  for (const auto& c : {Case{"holi", {"holiday.jpg", "Holiday2.JPG"}},
                        Case{"HOLI", {"holiday.jpg", "Holiday2.JPG"}},
                        Case{"h_l", {"holiday.jpg", "Holiday2.JPG"}},
                        Case{".jpg", {"holiday.jpg", "Holiday2.JPG"}},
                        Case{"100%", {"a_b 100%.txt"}},
                        Case{"a_b", {"a_b 100%.txt"}},
                        Case{"y%jpg", {"holiday.jpg", "Holiday2.JPG"}},
                        Case{"'s \"q", {"it's \"quoted\".txt"}},
                        Case{"fotos", {"Fotos"}},
                        Case{"nothing", {}}}) {
    SCOPED_TRACE(c.key_word);
    auto page = ok(FileInfoTable::select_page_by_name(db(), {1, 50}, c.key_word));
    EXPECT_EQ(names_of(page.records), c.names);
    EXPECT_EQ(page.total, c.names.size());
  }
  auto every = ok(FileInfoTable::select_page_by_name(db(), {1, 50}, ""));
  EXPECT_EQ(every.total, 6u);  // every entry in status 1, folders included
  // As a wildcard, % matches all six; read literally, it would find only "a_b 100%.txt".
  auto all_by_percent = ok(FileInfoTable::select_page_by_name(db(), {1, 50}, "%"));
  EXPECT_EQ(all_by_percent.total, 6u);

  // The total counts both matches although the page holds one. The page after the last one is
  // empty, not an error.
  auto second = ok(FileInfoTable::select_page_by_name(db(), {2, 1}, "holi"));
  EXPECT_EQ(names_of(second.records), std::vector<std::string>{"Holiday2.JPG"});
  EXPECT_EQ(second.total, 2u);
  EXPECT_EQ(second.page_no, 2u);
  EXPECT_EQ(second.page_size, 1u);
  EXPECT_TRUE(ok(FileInfoTable::select_page_by_name(db(), {3, 1}, "holi")).records.empty());
}

TEST_F(FileInfoStatements, FavouritesPageNewestFirstWithFullTotal) {
  const std::string kept = add("P", "kept");
  const std::string trashed = add("P", "trashed", 2);
  // Favourites are ordered by the star's own ctime, so the last one added, for the missing file,
  // comes first, then trashed, then kept.
  for (int i = 0; i < 3; ++i) {
    auto star = ok(new_file_star(i == 0 ? kept : i == 1 ? trashed : "missing-file"));
    star.ctime = T0 + i;
    ok(FileStarTable::insert(db(), star));
  }
  take_statements();
  auto page = ok(FileInfoTable::select_page_favorites(db(), {1, 20}));
  ASSERT_EQ(page.records.size(), 3u);
  // The left join keeps a star that has no file row and fills the file columns with nulls. Callers
  // must expect records without an id. Trashed files are listed too, as there is no status
  // condition.
  EXPECT_FALSE(page.records[0].id);  // the favourite whose file row is gone
  EXPECT_FALSE(page.records[0].name);
  EXPECT_EQ(page.records[1].id, trashed);
  EXPECT_EQ(page.records[2].id, kept);
  EXPECT_EQ(page.total, 3u);
  // Page 2 with two rows per page starts at offset 2, which leaves only the oldest of the three
  // stars.
  auto second = ok(FileInfoTable::select_page_favorites(db(), {2, 2}));
  ASSERT_EQ(second.records.size(), 1u);
  EXPECT_EQ(second.records[0].id, kept);
  EXPECT_EQ(second.total, 3u);
  take_statements();
  // The page's offset and size are written into the text as decimal numbers, offset first; the
  // statement has no positional argument.
  struct Case {
    db::PageRequest request;
    const char* limit;
  };
  // The offset is (page - 1) * size: page 2 of 20 gives 20, page 1 of 10 gives 0, page 3 of 7
  // gives 14.
  for (const Case& c : {Case{{2, 20}, "limit 20,20"}, Case{{1, 10}, "limit 0,10"}, Case{{3, 7}, "limit 14,7"}}) {
    SCOPED_TRACE(c.limit);
    ok(FileInfoTable::select_page_favorites(db(), c.request));
    auto seen = take_statements();
    ASSERT_EQ(seen.size(), 2u);
    // The count has no limit, so the total does not depend on the page asked for.
    EXPECT_EQ(seen[0].sql, "select   count(1) as count from file_star s left join file_info f on s.file_id=f.id "
                           "order by s.ctime desc");
    EXPECT_TRUE(seen[0].args.empty());
    EXPECT_EQ(seen[1].sql, "select   f.* from file_star s left join file_info f on s.file_id=f.id order by s.ctime desc " +
                               std::string(c.limit));
    EXPECT_TRUE(seen[1].args.empty());
  }
}

TEST_F(FileInfoStatements, RenameSealsTheNewName) {
  const std::string id = add("P", "before.txt");
  take_statements();
  // The result is the number of rows changed.
  EXPECT_EQ(ok(FileInfoTable::update_name(db(), bytes_of("after.txt"), T0 + 9, id)), 1u);
  EXPECT_EQ(take_texts(), std::vector<std::string>{" update file_info set name=?,mtime=?  where id =? "});
  // Shows that the cipher seals names in updates as well as in inserts.
  EXPECT_NE(stored("file_info", "name", id), byte_list(bytes_of("after.txt")));
  auto row = ok(FileInfoTable::select_by_id(db(), id));
  EXPECT_EQ(row->name, bytes_of("after.txt"));
  EXPECT_EQ(row->mtime, T0 + 9);
  EXPECT_TRUE(ok(FileInfoTable::select_by_pid_name(db(), "P", bytes_of("after.txt"))));
}

TEST_F(FileInfoStatements, StatusUpdateStampsMtimeAndLeavesTheRowValue) {
  const std::string id = add("P", "a");
  auto row = *ok(FileInfoTable::select_by_id(db(), id));
  take_statements();
  ok(FileInfoTable::update_status(db(), row, 2, FixedClock::at_millis(T0 + 50)));
  auto seen = take_statements();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].sql, "update file_info set status=?,mtime=? where id=?");
  // The status is bound as an unsigned 32-bit value and the time as an unsigned 64-bit one, in the
  // order of the placeholders.
  EXPECT_EQ(seen[0].args, (db::DbArray{db::DbValue(std::uint32_t{2}), db::DbValue(std::uint64_t(T0 + 50)),
                                       db::DbValue(id)}));
  EXPECT_EQ(row.status, 1);  // the caller's value is unchanged
  auto stored_row = ok(FileInfoTable::select_by_id(db(), id));
  EXPECT_EQ(stored_row->status, 2);
  EXPECT_EQ(stored_row->mtime, T0 + 50);

  // A row without an id binds null. In SQL a comparison with null is never true, so no row
  // changes, and the call still succeeds.
  FileInfo without_id;
  ok(FileInfoTable::update_status(db(), without_id, 1));
  EXPECT_TRUE(take_statements().back().args.back().is_null());
  // The time is rejected before anything is sent, so the stored row keeps its status and mtime.
  EXPECT_FALSE(FileInfoTable::update_status(db(), row, 1, FixedClock::at_millis(-1)));
  EXPECT_TRUE(take_statements().empty());
}

TEST_F(FileInfoStatements, RowNumbersBySqlOrder) {
  const std::string a = add("P", "a", 1, 106, 1, T0 + 3);
  const std::string b = add("P", "b", 1, 106, 1, T0 + 2);
  add("P", "trashed", 2, 106, 1, T0 + 2);  // neither numbered nor a neighbour
  const std::string c = add("P", "c", 1, 106, 1, T0 + 1);
  add("P", "song", 1, 300, 1, T0 + 9);
  take_statements();
  // Numbers start at 1 and count only status 1 entries within the type range, newest first: a is
  // 1, b is 2, c is 3. The song has the latest mtime but type 300, so it does not shift them.
  auto rownum = ok(FileInfoTable::query_rownum(db(), "P", c, 3, {100, 200}));
  ASSERT_TRUE(rownum);
  EXPECT_EQ(rownum->rownum, 3u);
  // An id that is not in the list gives an empty result, not an error.
  EXPECT_FALSE(ok(FileInfoTable::query_rownum(db(), "P", "nobody", 3, {100, 200})));
  // Both ends of the range are inclusive. No row has number 0, so 0 to 2 gives just a and b.
  auto around = ok(FileInfoTable::query_file_ids_by_rownum(db(), "P", 3, {100, 200}, 0, 2));
  ASSERT_EQ(around.size(), 2u);
  EXPECT_EQ(around[0].id, a);
  EXPECT_EQ(around[1].id, b);
  auto texts = take_texts();
  ASSERT_EQ(texts.size(), 3u);
  // The type bounds are written into the text as numbers, while the folder and the id are bound.
  // The text at index 1 belongs to the lookup of "nobody".
  EXPECT_EQ(texts[0],
            "select rownum from ( SELECT ROW_NUMBER () OVER (  order by mtime desc ) rownum,a.id FROM file_info a "
            "where pid = ? and status = 1  and file_type >= 100 and file_type < 200   order by mtime desc ) where id = ?");
  EXPECT_EQ(texts[2],
            "select rownum,id from ( SELECT ROW_NUMBER () OVER (  order by mtime desc ) rownum,a.* FROM file_info a "
            "where pid = ? and status = 1  and file_type >= 100 and file_type < 200   order by mtime desc ) where rownum >= ? and "
            "rownum <=?");
}

// Name orders number the entries by their opened names (bytewise), not by the sealed column.
TEST_F(FileInfoStatements, RowNumbersByOpenedNames) {
  const std::string b = add("P", "b.jpg");
  const std::string a = add("P", "a.jpg");
  const std::string z = add("P", "Z.jpg");
  // Order 1 is name descending; 0 and 7 both give name ascending.
  for (std::uint8_t order : {0, 1, 7}) {
    SCOPED_TRACE(int(order));
    const bool descending = order == 1;
    auto ids = ok(FileInfoTable::query_file_ids_by_rownum(db(), "P", order, {100, 200}, 1, 3));
    std::vector<std::string> got;
    for (auto& r : ids) got.push_back(r.id);
    // By byte value "Z" (0x5A) comes before "a" (0x61) and "b" (0x62), so capitals lead in
    // ascending order.
    EXPECT_EQ(got, descending ? (std::vector<std::string>{b, a, z}) : (std::vector<std::string>{z, a, b}));
    // The middle name has number 2 in either direction.
    EXPECT_EQ(ok(FileInfoTable::query_rownum(db(), "P", a, order, {100, 200}))->rownum, 2u);
  }
}

}  // namespace
}  // namespace orvel_depot_lib::gfile
