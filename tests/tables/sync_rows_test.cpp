// The sync side of the tables: applying pulled rows (the mtime rule, the marker, byte values stored as
// received) and the push page, which never loses rows that share an mtime.
#include <gtest/gtest.h>

#include <set>

#include "app/gfile/tables/file_info_table.h"
#include "app/gfile/tables/file_meta_table.h"
#include "app/gfile/tables/file_star_table.h"
#include "app/gfile/tables/file_tag_table.h"
#include "app/gfile/tables/playlist_table.h"
#include "app/settings/tables/settings_table.h"
#include "app/settings/tables/store_info_table.h"
#include "tests/tables/catalog_case.h"

namespace orvel_depot_lib::gfile {
namespace {

using namespace testing;
using settings::SettingsTable;
using settings::StoreInfoTable;

// Gives every table under test the same three-case check, so tables with different row types, id
// types and content columns are held to one rule. The callers supply what differs as lambdas.
class SyncRows : public CatalogCase {
 protected:
  // Applies rows with local mtime 1000 and pulled mtime 999, 1000, 1001: kept, kept, replaced. `make`
  // gives row number n with content `tag`; `content` reads that content back; `read` reads by id.
  template <class Table, class Row, class Make, class Content>
  void check_mtime_rule(Make make, Content content) {
    // The id is taken as `auto`, so the same default read serves any table that has a
    // `select_by_id`. The two settings tables read through functions with other names and pass
    // their own reader to the overload below.
    check_mtime_rule<Table, Row>(make, content, [](db::Executor& ex, const auto& id) { return Table::select_by_id(ex, id); });
  }
  template <class Table, class Row, class Make, class Content, class Read>
  void check_mtime_rule(Make make, Content content, Read read) {
    struct Case {
      std::uint64_t pulled;
      bool replaced;
    };
    int n = 0;
    // The cases sit one below, at and one above the local mtime of 1000, so a comparison that is
    // off by one, or that lets an equal mtime win, fails here.
    for (auto [pulled, replaced] : {Case{999, false}, Case{1000, false}, Case{1001, true}}) {
      SCOPED_TRACE(pulled);
      // The increment happens in this call, so the later calls use n - 1 to name the same row: in
      // the first case all three calls get 0. This works only if `make` returns the same id
      // whenever it is given the same number. Each case gets a new number and so never meets the
      // row of the case before.
      const auto id = make(n++, "local").id.value();
      Row local = make(n - 1, "local");
      local.mtime = 1000;
      ok(Table::insert(db(), local));
      Row incoming = make(n - 1, "pulled");
      incoming.mtime = pulled;
      // A value that must not survive: the expectation below shows that the call overwrites src in
      // the caller's row itself, and does so even in the two cases where the stored row is kept.
      incoming.src = "whatever the server had";
      ok(Table::insert_or_update_without_sync(db(), incoming));
      EXPECT_EQ(incoming.src, SYNC_SRC_MARKER);
      auto now = ok(read(db(), id));
      // Stops the test before the dereferences below when the row is not found.
      ASSERT_TRUE(now);
      EXPECT_EQ(content(*now), replaced ? "pulled" : "local");
      EXPECT_EQ(now->mtime, replaced ? pulled : 1000u);
      // A kept row still has its empty src, so a refused pull leaves no trace on it, not even the
      // marker.
      EXPECT_EQ(now->src, replaced ? std::string(SYNC_SRC_MARKER) : std::string());
    }
  }
};

TEST_F(SyncRows, NewerPulledRowReplacesOlderOrEqualIsKept) {
  check_mtime_rule<FileStarTable, FileStar>(
      [](int n, std::string_view tag) {
        FileStar r = ok(new_file_star(std::string(tag)));
        // Replaces the id the new row came with by one derived from n, so that the local and the
        // pulled row share it. The playlist, meta and info cases do the same.
        r.id = "star-" + std::to_string(n);
        return r;
      },
      [](const FileStar& r) { return *r.file_id; });
  check_mtime_rule<PlaylistTable, Playlist>(
      [](int n, std::string_view tag) {
        Playlist r = ok(new_playlist(std::string(tag)));
        r.id = "list-" + std::to_string(n);
        return r;
      },
      [](const Playlist& r) { return *r.file_id; });
  check_mtime_rule<FileMetaTable, FileMeta>(
      [](int n, std::string_view tag) {
        FileMeta r = ok(new_file_meta("F", std::string(tag), {}));
        r.id = "meta-" + std::to_string(n);
        // The nonce carries the tag because it is read back as plain text, with no byte values to
        // compare.
        return r;
      },
      [](const FileMeta& r) { return *r.nonce; });
  check_mtime_rule<FileInfoTable, FileInfo>(
      [](int n, std::string_view tag) {
        FileInfo r = ok(new_file_info("0", 106, true, 0, 0, 0, 1, std::string(tag), {}, "jpg"));
        r.id = "file-" + std::to_string(n);
        return r;
      },
      [](const FileInfo& r) { return *r.store_id; });
  // The row number is the id itself here, so no id has to be replaced. The first case runs with id
  // 0, which must work like any other.
  check_mtime_rule<SettingsTable, settings::Settings>(
      [](int n, std::string_view tag) { return ok(settings::new_settings_row(n, std::string(tag), "n", "U", "")); },
      [](const settings::Settings& r) { return *r.name; },
      [](db::Executor& ex, std::int64_t id) { return SettingsTable::select_settings_by_id(ex, id); });
  check_mtime_rule<StoreInfoTable, settings::StoreInfo>(
      [](int n, std::string_view tag) {
        return ok(settings::new_store_info_row("store-" + std::to_string(n), 1, std::string(tag), "ak", "sk", "nn",
                                               "r", "b", "e"));
      },
      [](const settings::StoreInfo& r) { return *r.name; },
      [](db::Executor& ex, const std::string& id) { return StoreInfoTable::select_store_info_by_id(ex, id); });
}

TEST_F(SyncRows, MissingRowIsInsertedWithTheMarkerAndWithoutItsNullColumns) {
  FileStar pulled;
  pulled.id = "S1";
  pulled.file_id = "F1";
  pulled.mtime = 5;
  // Empties the list of recorded statements, so the expectation below sees only those of the call
  // under test.
  take_statements();
  ok(FileStarTable::insert_or_update_without_sync(db(), pulled));
  // The lookup by id decides between insert and update. ctime was never set and is left out of the
  // column list, while src is there because the call filled it in.
  EXPECT_EQ(take_texts(), (std::vector<std::string>{"select * from file_star where id = ? limit 1",
                                                    "insert into file_star (id,file_id,mtime,src) VALUES (?,?,?,?)"}));
  auto stored_row = ok(FileStarTable::select_by_id(db(), "S1"));
  EXPECT_EQ(stored_row->src, SYNC_SRC_MARKER);
  EXPECT_FALSE(stored_row->ctime);
}

TEST_F(SyncRows, NullPulledColumnsKeepTheirLocalValues) {
  auto local = ok(new_file_meta("F", "n1", bytes_of("/a")));
  local.thumb_file_key = "thumb";
  local.mtime = 1000;
  ok(FileMetaTable::insert(db(), local));
  // Only the id, the nonce and the mtime are set. The thumb key and the path stay null, which
  // means "no value sent", not "clear the column".
  FileMeta pulled;
  pulled.id = local.id;
  pulled.nonce = "n2";
  pulled.mtime = 1001;
  take_statements();
  ok(FileMetaTable::insert_or_update_without_sync(db(), pulled));
  // The last statement is the update; the lookup comes before it. Naming only the columns that
  // have values is what keeps the others as they were.
  EXPECT_EQ(take_texts().back(), "update file_meta set nonce=?,mtime=?,src=? where id = ?");
  auto now = ok(FileMetaTable::select_by_id(db(), *local.id));
  EXPECT_EQ(now->nonce, "n2");
  EXPECT_EQ(now->thumb_file_key, "thumb");
  EXPECT_EQ(now->file_path, bytes_of("/a"));
}

// Pulled byte values arrive sealed by the peer and are stored byte for byte; they open like local
// ones. A local write afterwards seals again and marks the row local.
TEST_F(SyncRows, PulledBytesAreStoredAsReceivedAndLocalWritesSealAgain) {
  // This local row serves to obtain genuinely sealed bytes, which then play the part of a peer's
  // values.
  auto probe = ok(new_file_tag("F", bytes_of("GPSLatitude"), bytes_of("35 deg N")));
  ok(FileTagTable::insert(db(), probe));
  const db::DbValue sealed_name = stored("file_tag", "tag_name", *probe.id);
  const db::DbValue sealed_value = stored("file_tag", "tag_display_value", *probe.id);
  // Without this the test would prove nothing: if the probe were stored in the clear, the
  // comparisons below would hold with no sealing at all.
  ASSERT_NE(sealed_name, byte_list(bytes_of("GPSLatitude")));

  FileTag pulled;
  pulled.id = "T-pulled";
  pulled.file_id = "F";
  pulled.mtime = 10;
  // Sealed bytes go into a field that holds opened bytes in a local row. Sealing them once more on
  // the way in would make the stored value differ from `sealed_name`.
  pulled.tag_name = list_bytes(sealed_name);
  pulled.tag_display_value = list_bytes(sealed_value);
  ok(FileTagTable::insert_or_update_without_sync(db(), pulled));
  EXPECT_EQ(stored("file_tag", "tag_name", "T-pulled"), sealed_name);
  EXPECT_EQ(stored("file_tag", "tag_display_value", "T-pulled"), sealed_value);
  // The bytes were sealed for the probe's row and open under the id T-pulled, so opening does not
  // depend on the row's id.
  auto opened = ok(FileTagTable::select_by_id(db(), "T-pulled"));
  EXPECT_EQ(opened->tag_name, bytes_of("GPSLatitude"));

  // A newer pulled copy overwrites as received, too.
  pulled.mtime = 11;
  // 11 is above the stored 10, so this takes the update path; the first call took the insert path.
  // Both must leave the bytes alone.
  ok(FileTagTable::insert_or_update_without_sync(db(), pulled));
  EXPECT_EQ(stored("file_tag", "tag_name", "T-pulled"), sealed_name);

  // A local write: sealed again, src back to "".
  FileTag local = *opened;
  local.src = "";
  local.tag_display_value = bytes_of("36 deg N");
  local.mtime = 12;
  ok(FileTagTable::update_by_column(db(), local, "id"));
  EXPECT_NE(stored("file_tag", "tag_display_value", "T-pulled"), byte_list(bytes_of("36 deg N")));
  auto after = ok(FileTagTable::select_by_id(db(), "T-pulled"));
  EXPECT_EQ(after->tag_display_value, bytes_of("36 deg N"));
  EXPECT_EQ(after->src, "");
}

// Whether bytes are sealed is decided by who writes, never by a value: a local row whose src happens
// to hold the marker is sealed all the same.
TEST_F(SyncRows, TheMarkerAsAValueDoesNotSwitchSealingOff) {
  // Goes through the plain `insert`, the local path, with src set by hand to the marker.
  auto tag = ok(new_file_tag("F", bytes_of("DateTime"), bytes_of("2020")));
  tag.src = std::string(SYNC_SRC_MARKER);
  ok(FileTagTable::insert(db(), tag));
  EXPECT_NE(stored("file_tag", "tag_name", *tag.id), byte_list(bytes_of("DateTime")));
  EXPECT_EQ(ok(FileTagTable::select_by_id(db(), *tag.id))->tag_name, bytes_of("DateTime"));
}

TEST_F(SyncRows, RowWithoutMtimeCountsAsZero) {
  FileStar first;
  first.id = "S";
  first.file_id = "old";
  ok(FileStarTable::insert_or_update_without_sync(db(), first));  // no local row: inserted without mtime
  EXPECT_FALSE(ok(FileStarTable::select_by_id(db(), "S"))->mtime);

  // A copy of `first`, so it has the same id and meets the row stored above. With the missing
  // mtime counted as 0, 7 is newer.
  FileStar later = first;
  later.file_id = "new";
  later.mtime = 7;
  ok(FileStarTable::insert_or_update_without_sync(db(), later));  // replaces the row that had none
  EXPECT_EQ(ok(FileStarTable::select_by_id(db(), "S"))->file_id, "new");

  FileStar undated = first;
  undated.file_id = "undated";
  ok(FileStarTable::insert_or_update_without_sync(db(), undated));  // 0 never replaces 7
  EXPECT_EQ(ok(FileStarTable::select_by_id(db(), "S"))->file_id, "new");

  // An explicit 0 must behave like the missing mtime of the case before: both lose to 7.
  FileStar zero = undated;
  zero.mtime = 0;
  ok(FileStarTable::insert_or_update_without_sync(db(), zero));
  EXPECT_EQ(ok(FileStarTable::select_by_id(db(), "S"))->file_id, "new");
}

TEST_F(SyncRows, RefusalsWriteNothing) {
  FileStar no_id;
  no_id.file_id = "F";
  no_id.mtime = 1;
  take_statements();
  // A row without an id is refused before any statement is run, as the empty list below shows.
  auto refused = FileStarTable::insert_or_update_without_sync(db(), no_id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), AppErrorKind::InvalidParameter);
  EXPECT_EQ(no_id.src, SYNC_SRC_MARKER);  // set first, whatever follows
  EXPECT_TRUE(take_statements().empty());

  // With the table gone the lookup itself fails. The error must come back as a Db error, and no
  // insert may follow, since a failed lookup is not the same as a missing row.
  run("drop table file_star");
  take_statements();
  FileStar pulled;
  pulled.id = "S";
  pulled.mtime = 1;
  auto failed = FileStarTable::insert_or_update_without_sync(db(), pulled);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), AppErrorKind::Db);
  EXPECT_EQ(take_texts(), std::vector<std::string>{"select * from file_star where id = ? limit 1"});
}

TEST_F(SyncRows, PushPageIsStrictlyAboveTheMarkAndSealed) {
  auto tag = ok(new_file_tag("F", bytes_of("DateTime"), bytes_of("2021")));
  tag.mtime = 100;
  ok(FileTagTable::insert(db(), tag));
  FileTag undated = ok(new_file_tag("F", bytes_of("x"), bytes_of("y")));
  // Removes the mtime so the column is null. In SQL `null > 0` is not true, so the page query and
  // the count both pass over the row.
  undated.mtime.reset();
  ok(FileTagTable::insert(db(), undated));
  take_statements();

  auto page = ok(FileTagTable::select_by_mtime(db(), {1, 50}, 0, SqlTail::limit(50)));
  ASSERT_EQ(page.records.size(), 1u);  // a row without mtime is never pushed
  EXPECT_EQ(page.total, 1u);
  EXPECT_NE(page.records[0].tag_name, bytes_of("DateTime"));  // as stored, sealed
  EXPECT_EQ(ok(FileTagTable::select_by_id(db(), *tag.id))->tag_name, bytes_of("DateTime"));
  // The mark equals the row's mtime of 100, and the comparison is strict, so a row already pushed
  // is not sent again.
  EXPECT_TRUE(ok(FileTagTable::select_by_mtime(db(), {1, 50}, 100, SqlTail::limit(50))).records.empty());
  auto texts = take_texts();
  // The texts are compared exactly, double spaces included. The count runs first and without the
  // limit, so the total covers all rows above the mark. The page query adds the id as a second
  // sort key, which gives rows of equal mtime a fixed order.
  EXPECT_EQ(texts[0], "select count(1) as count from file_tag where mtime>? order by  mtime   asc");
  EXPECT_EQ(texts[1], "select * from file_tag where mtime>? order by  mtime   asc, id asc limit 50");
}

// 120 rows share one mtime: the first page carries every one of them, so moving the mark to that mtime
// loses none; pages walked by the mark return each row exactly once.
TEST_F(SyncRows, PushPagesLoseNoRowsThatShareAnMtime) {
  std::set<std::string> all;
  auto add = [&](std::uint64_t mtime) {
    auto star = ok(new_file_star("F"));
    star.mtime = mtime;
    ok(FileStarTable::insert(db(), star));
    all.insert(*star.id);
  };
  for (int i = 0; i < 120; ++i) add(500);
  take_statements();
  // The limit is 50, yet 120 rows come back: the limit is exceeded when the page would otherwise
  // end among rows of one mtime.
  auto first = ok(FileStarTable::select_by_mtime(db(), {1, 50}, 0, SqlTail::limit(50)));
  EXPECT_EQ(first.records.size(), 120u);
  EXPECT_EQ(first.total, 120u);
  // The query that completes the page: the limited one yields 50 rows, and this one fetches the
  // other 70 of the same mtime, going on after the last id.
  EXPECT_EQ(take_texts().back(), "select * from file_star where mtime=? and id>? order by  mtime   asc, id asc");
  EXPECT_TRUE(ok(FileStarTable::select_by_mtime(db(), {1, 50}, 500, SqlTail::limit(50))).records.empty());

  // Together with the first 120 this makes 260 rows: 30 with mtimes 100 to 129, 120 at 500, 100 at
  // 600 and 10 at 700.
  for (int i = 0; i < 30; ++i) add(100 + i);
  for (int i = 0; i < 100; ++i) add(600);
  for (int i = 0; i < 10; ++i) add(700);
  // A multiset keeps repeats, so a row pushed twice raises the size checked at the end; a set
  // would hide it.
  std::multiset<std::string> pushed;
  std::uint64_t mark = 0;
  // The walk takes three filled pages: 30 + 120 rows up to mark 500, then 100 up to 600, then 10
  // up to 700; the fourth is empty and ends it. The bound of 20 stops a walk whose mark does not
  // advance.
  for (int round = 0; round < 20; ++round) {
    auto page = ok(FileStarTable::select_by_mtime(db(), {1, 50}, mark, SqlTail::limit(50)));
    if (page.records.empty()) break;
    for (std::size_t i = 1; i < page.records.size(); ++i) {
      // The next mark is taken from the last record, so that record must have the highest mtime of
      // the page, or the walk would repeat rows.
      ASSERT_LE(*page.records[i - 1].mtime, *page.records[i].mtime);
    }
    for (const auto& r : page.records) pushed.insert(*r.id);
    mark = *page.records.back().mtime;
  }
  EXPECT_EQ(pushed.size(), all.size());
  EXPECT_EQ(std::set<std::string>(pushed.begin(), pushed.end()), all);
}

TEST_F(SyncRows, SettingsPushPageTiesOnIntegerIds) {
  // Three rows share mtime 9 and the limit is 2, so the page must be completed past id 2, here
  // with an integer id where the other tables use strings.
  for (std::int64_t id = 1; id <= 3; ++id) {
    auto row = ok(settings::new_settings_row(id, "n", "s", "U", ""));
    row.mtime = 9;
    ok(SettingsTable::insert(db(), row));
  }
  auto page = ok(SettingsTable::select_by_mtime(db(), {1, 2}, 0, SqlTail::limit(2)));
  ASSERT_EQ(page.records.size(), 3u);
  EXPECT_EQ(page.records[2].id, 3);
  // A table with no rows gives an empty page and a total of 0, not an error.
  auto stores = ok(StoreInfoTable::select_by_mtime(db(), {1, 50}, 0, SqlTail::limit(50)));
  EXPECT_TRUE(stores.records.empty());
  EXPECT_EQ(stores.total, 0u);
}

}  // namespace
}  // namespace orvel_depot_lib::gfile
