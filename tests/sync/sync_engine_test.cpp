// Two devices of one account meet through the test sync server: what one writes reaches the other by
// passes, conflicts resolve by the later change, and nothing the server sends can do harm.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <random>
#include <regex>
#include <set>

#include "app/gfile/tables/file_meta_table.h"
#include "app/gfile/tables/file_star_table.h"
#include "app/gfile/tables/file_tag_table.h"
#include "app/gfile/tables/playlist_table.h"
#include "app/serial/row_engine.h"
#include "app/settings/tables/settings_table.h"
#include "app/settings/tables/store_info_table.h"
#include "app/settings/tables/sync_config_table.h"
#include "app/sync/sync_apply.h"
#include "platform/db/interceptor.h"
#include "tests/support/catalog_fixture.h"
#include "tests/sync/sync_fixture.h"

namespace orvel_depot_lib::test {
namespace {

using gfile::FileInfoTable;
using gfile::FileMetaTable;
using gfile::FileStarTable;
using gfile::FileTagTable;
using gfile::PlaylistTable;
using nlohmann::json;
using serial::FileInfo;
using serial::FileStar;

// The src value expected on a row that came in by a pull; rows written on the device itself do not
// carry it.
constexpr std::string_view MARKER = "orvid_src_other_vesk";
// Base for the mtimes in these tests. Rows get small offsets from it, so a mark such as T0 + 7
// tells exactly which row moved it.
constexpr std::uint64_t T0 = 1'760'000'000'000ull;

Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

template <class Row>
json as_json(const Row& row) {
  // Goes through the program's own row serializer, so rows planted on the test server have the
  // field names and value forms that a device would send.
  return json::parse(serial::serialize_row_json(row));
}

TEST(SyncTwoDevices, WhatOneDeviceWritesArrivesOnTheOtherWithItsSealedValuesIntact) {
  SyncServer server;
  Device a(server), b(server);
  const FileInfo folder = [] {
    // A folder is a file row with file_type 0 and no object key, as it has no stored object.
    FileInfo f = file_row("FOLDER1", "照片", T0, "0");
    f.file_type = 0;
    f.object_key.reset();
    return f;
  }();
  const FileInfo file = file_row("FILE1", "报告 2026.txt", T0 + 1, "FOLDER1");
  a.ok(FileInfoTable::insert(a.db(), folder));
  a.ok(FileInfoTable::insert(a.db(), file));
  const auto meta = a.ok(gfile::new_file_meta("FILE1", "00112233445566778899aabbccddeeff00112233445566",
                                              as_bytes(std::string_view("/home/me/报告.txt"))));
  a.ok(FileMetaTable::insert(a.db(), meta));
  const auto star = a.ok(gfile::new_file_star("FILE1"));
  a.ok(FileStarTable::insert(a.db(), star));
  const auto entry = a.ok(gfile::new_playlist("FILE1"));
  a.ok(PlaylistTable::insert(a.db(), entry));
  const auto tag = a.ok(gfile::new_file_tag("FILE1", bytes("DateTimeOriginal"), bytes("2026:01:02 03:04:05")));
  a.ok(FileTagTable::insert(a.db(), tag));
  a.ok(settings::SettingsTable::insert(a.db(), a.ok(settings::new_settings_row(7, "tester", "bm9uY2U", "UC1", ""))));
  a.ok(settings::StoreInfoTable::insert(
      a.db(), a.ok(settings::new_store_info_row("STORE1", 9, "s3", "aa11", "bb22", "cc33", "us-east-1", "bkt",
                                                "127.0.0.1:9000"))));

  // The order matters: a's pass puts the rows on the server, and b's pass afterwards pulls them.
  // One pass each is enough for so few rows.
  a.pass();
  b.pass();

  const auto files = b.all<FileInfo>("file_info");
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].id, "FILE1");
  EXPECT_EQ(files[0].name, file.name);  // opened on b with the account's key: it travelled sealed
  EXPECT_EQ(files[0].pid, "FOLDER1");
  EXPECT_EQ(files[0].src, MARKER);
  EXPECT_EQ(files[1].name, folder.name);
  const auto metas = b.all<serial::FileMeta>("file_meta");
  ASSERT_EQ(metas.size(), 1u);
  EXPECT_EQ(metas[0].file_path, meta.file_path);
  EXPECT_EQ(metas[0].nonce, meta.nonce);
  ASSERT_EQ(b.all<FileStar>("file_star").size(), 1u);
  EXPECT_EQ(b.all<FileStar>("file_star")[0].id, star.id);
  ASSERT_EQ(b.all<serial::Playlist>("playlist").size(), 1u);
  const auto tags = b.all<serial::FileTag>("file_tag");
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_EQ(tags[0].tag_name, tag.tag_name);
  EXPECT_EQ(tags[0].tag_display_value, tag.tag_display_value);

  // The names left the device sealed: the server never saw them in clear.
  const auto on_server = server.rows("FileInfos");
  ASSERT_EQ(on_server.size(), 2u);
  // Bytes travel as JSON arrays of numbers. A clear name would start with the first UTF-8 byte of
  // 报, so the search is for "name":[230 in the compact dump.
  EXPECT_EQ(on_server.dump().find("\"name\":[" + std::to_string(static_cast<int>(file.name->front()))),
            std::string::npos);
  // Settings and stores are pushed, never pulled into another device.
  EXPECT_EQ(server.rows("Settings").size(), 1u);
  EXPECT_EQ(server.rows("StoreInfos").size(), 1u);
  EXPECT_EQ(server.rows("StoreInfos")[0].value("secret_key", ""), "bb22");
  EXPECT_TRUE(b.all<serial::Settings>("settings").empty());
  EXPECT_TRUE(b.all<serial::StoreInfo>("store_info").empty());
  // In marks(), first is how far the table has been pulled and second how far it has been pushed.
  // Both end at T0 + 1, the mtime of FILE1, which is the later of the two file rows.
  EXPECT_EQ(a.marks("file_info").second, T0 + 1);
  EXPECT_EQ(b.marks("file_info").first, T0 + 1);
}

TEST(SyncTwoDevices, ARenameOnEachSideEndsWithTheLaterNameOnBoth) {
  for (const bool later_pushes_first : {true, false}) {
    SCOPED_TRACE(later_pushes_first ? "the later rename reaches the server first" : "the earlier one does");
    SyncServer server;
    Device a(server), b(server);
    a.ok(FileInfoTable::insert(a.db(), file_row("F1", "original", T0)));
    a.pass();
    b.pass();
    ASSERT_EQ(b.all<FileInfo>("file_info").size(), 1u);

    // Both devices hold F1 at mtime T0 when they rename it apart from each other. Only the mtimes,
    // T0 + 10 against T0 + 20, decide which name wins; the order of arrival must not.
    a.ok(FileInfoTable::update_name(a.db(), as_bytes(std::string_view("earlier")), T0 + 10, "F1"));
    b.ok(FileInfoTable::update_name(b.db(), as_bytes(std::string_view("later")), T0 + 20, "F1"));
    // Two rounds are needed when a goes first: a pushes "earlier", b keeps its newer name and
    // pushes "later", and a learns of it in the second round. In the other order, b must not take
    // the older name back.
    for (int round = 0; round < 2; ++round) {
      if (later_pushes_first) {
        b.pass();
        a.pass();
      } else {
        a.pass();
        b.pass();
      }
    }
    for (Device* d : {&a, &b}) {
      const auto rows = d->all<FileInfo>("file_info");
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0].name, bytes("later"));
      EXPECT_EQ(rows[0].mtime, T0 + 20);
    }
  }
}

TEST(SyncPaging, RowsSharingOneMtimeAndTiesAcrossEveryPageEdgeAllArrive) {
  // Query answers of 50 rows too, so that the pull pages have edges of their own.
  SyncServer server(50);
  Device a(server), b(server);
  // 120 rows of one mtime, then groups of 1 to 7 rows sharing an mtime, so that ties straddle page
  // edges wherever they fall.
  std::vector<FileStar> rows;
  // The fixed seed gives the same group sizes on every run, so a failure can be repeated.
  std::mt19937 random(7);
  std::uint64_t mtime = T0;
  // 120 equal mtimes fill more than two pages of 50. If a pull went on strictly after the last
  // mtime it saw, it would skip the 70 rows of T0 that did not fit on the first page.
  for (int i = 0; i < 120; ++i) rows.push_back({.id = "S" + std::to_string(1000 + i), .file_id = "F", .ctime = 1, .mtime = mtime, .src = ""});
  // The last group may run past 400: with 399 rows and a group of 7 the list ends at 406. The
  // checks below therefore use the size of the expected set and not a fixed count.
  while (rows.size() < 400) {
    ++mtime;
    const int group = 1 + static_cast<int>(random() % 7);
    for (int i = 0; i < group; ++i) {
      // The id comes from the current row count, so it goes on from S1119 with S1120 and stays
      // unique across groups.
      rows.push_back({.id = "S" + std::to_string(1000 + rows.size()), .file_id = "F", .ctime = 1, .mtime = mtime, .src = ""});
    }
  }
  // Shuffling before the inserts makes the storage order differ from the mtime order, so a sync
  // that relied on insertion order would lose rows here.
  std::shuffle(rows.begin(), rows.end(), random);
  for (const auto& row : rows) a.ok(FileStarTable::insert(a.db(), row));

  std::set<std::string> expected;
  for (const auto& row : rows) expected.insert(*row.id);
  std::set<std::string> arrived;
  // How many passes the rows need depends on page sizes, so the loop goes on until the sets match.
  // The limit of 30 turns a sync that stops making progress into a failure instead of an endless
  // loop.
  for (int pass = 0; pass < 30 && arrived != expected; ++pass) {
    a.pass();
    b.pass();
    arrived.clear();
    for (const auto& row : b.all<FileStar>("file_star")) arrived.insert(*row.id);
  }
  EXPECT_EQ(arrived, expected);
  // The server holds each row once, although rows at a page edge may be sent again because they
  // share the mtime of the mark.
  EXPECT_EQ(server.rows("FileStars").size(), expected.size());
  // mtime still holds the value of the last group, the highest of all, so both marks must have
  // reached the end.
  EXPECT_EQ(a.marks("file_star").second, mtime);
  EXPECT_EQ(b.marks("file_star").first, mtime);
}

TEST(SyncReply, RowsWithAnInvalidIdOrKeyAreSkippedAndLoggedAndTheOthersApply) {
  LogCapture log;
  SyncServer server;
  Device b(server);
  auto row = [](const std::string& id, std::uint64_t mtime) { return as_json(file_row(id, "n", mtime)); };
  // Each bad row breaks a single field and is valid otherwise, so the log line that names the
  // field can come from that row alone.
  json bad_object_key = row("BAD2", T0 + 3);
  bad_object_key["object_key"] = "a/../../b";
  json bad_pid = row("BAD3", T0 + 4);
  bad_pid["pid"] = "..";
  json empty_store = row("BAD4", T0 + 5);
  empty_store["store_id"] = "";
  json no_id = row("X", T0 + 6);
  no_id.erase("id");
  // The bad rows stand between two good ones: GOOD2 arrives only if the reply is worked through to
  // its end after the skips.
  server.put_rows("FileInfos", json::array({row("GOOD1", T0 + 1), row("../x", T0 + 2), bad_object_key, bad_pid,
                                            empty_store, no_id, row("GOOD2", T0 + 7)}));
  json meta = as_json(serial::FileMeta{.id = "M1", .file_id = "GOOD1", .thumb_file_key = "../../etc", .mtime = T0});
  server.put_rows("FileMetas", json::array({meta}));

  b.pass();

  const auto files = b.all<FileInfo>("file_info");
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].id, "GOOD1");
  EXPECT_EQ(files[1].id, "GOOD2");
  // The mark ends at the mtime of GOOD2, beyond all the skipped rows, so the pull does not get
  // stuck on them.
  EXPECT_EQ(b.marks("file_info").first, T0 + 7);
  EXPECT_TRUE(b.all<serial::FileMeta>("file_meta").empty());
  const std::string text = log.text();
  for (const char* expected : {"skipped a received file_info row: its id is not a valid id",
                               "skipped a received file_info row: its object_key is not a valid id",
                               "skipped a received file_info row: its pid is not a valid id",
                               "skipped a received file_info row: its store_id is not a valid id",
                               "skipped a received file_meta row: its thumb_file_key is not a valid id"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected;
  }
}

TEST(SyncReply, RowsOfAnotherTableOrOfSettingsAndStoresAreIgnored) {
  LogCapture log;
  SyncServer server;
  Device b(server);
  const json settings_rows = json::array({as_json(serial::Settings{
      .id = 1, .name = "intruder", .nonce = "bm9uY2U", .user_code = "EVIL", .email = "", .ctime = T0, .mtime = T0})});
  const json store_rows = json::array({as_json(serial::StoreInfo{.id = "EVIL", .type_id = 9, .name = "x",
                                                                 .access_key = "a", .secret_key = "b", .nonce = "c",
                                                                 .region = "r", .bucket_name = "b",
                                                                 .endpoint = "evil.example:443", .ctime = T0,
                                                                 .mtime = T0})});
  const json star_rows = json::array({as_json(FileStar{.id = "ST1", .file_id = "F", .ctime = T0, .mtime = T0})});
  // Builds a well-formed success reply in which the caller picks the row variant. What is wrong
  // with the replies below is therefore just that the variant does not fit the Query it answers.
  auto reply = [](const char* variant, const json& rows) {
    return json{{"status", 200}, {"body", json{{"code", "SUCCESS"}, {"msg", nullptr}, {"data", {{variant, rows}}}}.dump()}};
  };
  // The first three requests of the pass are the Queries of file_info, file_meta and file_star.
  server.script(json::array({reply("Settings", settings_rows), reply("StoreInfos", store_rows), reply("FileStars", json::array()),
                             reply("FileInfos", json::array())}));
  b.pass();
  EXPECT_TRUE(b.all<serial::Settings>("settings").empty());
  EXPECT_TRUE(b.all<serial::StoreInfo>("store_info").empty());
  // Ignored rows must not move the marks of the tables they claim to belong to either.
  EXPECT_EQ(b.marks("settings").first, 0u);
  EXPECT_EQ(b.marks("store_info").first, 0u);

  // A FileStars reply to the file_star Query applies; the same rows in reply to the playlist Query not.
  server.script(json::array({reply("FileInfos", json::array()), reply("FileMetas", json::array()),
                             reply("FileInfos", json::array()), reply("FileStars", star_rows)}));
  // Replies are matched to Queries by position: the empty FileInfos meets file_star, and the
  // FileStars rows meet the fourth Query, playlist. The row itself is valid, so its absence
  // afterwards is due to the mismatch.
  b.pass();
  EXPECT_TRUE(b.all<FileStar>("file_star").empty());
  EXPECT_TRUE(b.all<FileInfo>("file_info").empty());
  const std::string text = log.text();
  for (const char* expected : {"ignored Settings rows in the reply to a file_info request",
                               "ignored StoreInfos rows in the reply to a file_meta request",
                               "ignored FileInfos rows in the reply to a file_star request",
                               "ignored FileStars rows in the reply to a playlist request"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected;
  }
}

TEST(SyncReply, AFailingRowEndsTheReplyAndTheMarkStaysAtTheLastRowStored) {
  LogCapture log;
  SyncServer server;
  Device b(server);
  // Two local rows share the id DUP, so its lookup (no row limit on file_meta) fails.
  for (int i = 0; i < 2; ++i) {
    // The pair goes in through the plain insert, which accepts a second row with the same id; the
    // sync path looks the id up first and fails on finding two.
    b.ok(FileMetaTable::insert(b.db(), serial::FileMeta{.id = "DUP", .file_id = "F", .mtime = 1, .src = ""}));
  }
  auto meta = [](const char* id, std::optional<std::uint64_t> mtime) {
    return serial::FileMeta{.id = id, .file_id = "F", .mtime = mtime};
  };
  // Falling mtimes, a row without mtime (stored as mtime 0, moving no mark), then the failing row.
  const std::vector<serial::FileMeta> rows{meta("M1", T0 + 9), meta("M2", T0 + 3), meta("M3", std::nullopt),
                                           meta("DUP", T0 + 10), meta("M5", T0 + 11)};
  // The reply is handed over directly, without a server; index 2 is the FileMetas variant. The
  // call still reports success when a row fails, so the failure shows in the log and in the rows
  // left out.
  ASSERT_TRUE(sync::handle_sync_result(b.db(), 1, serial::SyncResultData(std::in_place_index<2>, rows)));
  std::set<std::string> stored;
  for (const auto& row : b.all<serial::FileMeta>("file_meta")) stored.insert(*row.id);
  // DUP is in the set because of the two local rows, which collapse into one entry. M5 is missing
  // since it comes after the failing row.
  EXPECT_EQ(stored, (std::set<std::string>{"DUP", "M1", "M2", "M3"}));
  // The mark follows the last stored row that has an mtime, not the highest one: M1 sets T0 + 9,
  // M2 takes it back to T0 + 3, M3 leaves it, and DUP fails before it can move it.
  EXPECT_EQ(b.marks("file_meta").first, T0 + 3);
  const std::string text = log.text();
  EXPECT_NE(text.find("file meta insert or update without sync error Db("), std::string::npos);
  // A message changes nothing.
  ASSERT_TRUE(sync::handle_sync_result(b.db(), 1, serial::SyncResultData(std::in_place_index<0>, "ok")));
  EXPECT_EQ(b.marks("file_meta").first, T0 + 3);
}

// The local changes a device has to push in the failure tests: a file and a favourite.
void write_local_rows(Device& a) {
  // The two tables get different mtimes, T0 + 5 and T0 + 6, so that a push mark written for the
  // wrong table would be noticed.
  a.ok(FileInfoTable::insert(a.db(), file_row("LOCAL1", "keep me", T0 + 5)));
  a.ok(FileStarTable::insert(a.db(), FileStar{.id = "STAR1", .file_id = "LOCAL1", .ctime = T0, .mtime = T0 + 6, .src = ""}));
}

TEST(SyncFailures, AFailingServerKeepsTheMarksLosesNothingAndTheNextPassCatchesUp) {
  struct Case {
    const char* name;
    json replies;        // scripted for every request; null: the server's port is closed
    const char* pulled;  // what the failed Query logs after its text
    const char* pushed;  // what the failed push logs after its text
  };
  // A refusal in a reply that parses well: its data is a Message, which changes nothing on a pull.
  // The case therefore has no expected Query error and checks the push side alone.
  const json fail_body = json{{"code", "FAIL"}, {"msg", "busy"}, {"data", {{"Message", "busy"}}}}.dump();
  const Case cases[] = {
      {"server down", nullptr, "ReqwestError(", "ReqwestError("},
      {"stalls, then drops the connection", json{{"delay", 0.2}, {"close", true}}, "ReqwestError(", "ReqwestError("},
      {"answers 500", json{{"status", 500}, {"body", ""}}, "SyncError", "SyncError"},
      {"answers garbage", json{{"status", 200}, {"body", "{\"code\": \"SUCC"}}, "SyncResultToJsonError",
       "SyncResultToJsonError"},
      {"answers 401", json{{"status", 401}, {"body", ""}}, "SyncConfigUnauthorizedError", "SyncConfigUnauthorizedError"},
      {"refuses with code FAIL", json{{"status", 200}, {"body", fail_body}}, nullptr, "SyncError"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    SyncServer server;
    Device a(server);
    write_local_rows(a);
    a.ok(settings::StoreInfoTable::insert(
        a.db(), a.ok(settings::new_store_info_row("STORE1", 9, "s3", "aa", "bb", "cc", "r", "b", "e:1"))));
    // For the closed port the device is pointed at another address, while the test server keeps
    // running with no requests. The keys stay valid, so the connection is the one thing that
    // fails.
    if (c.replies.is_null()) {
      a.configure("http://127.0.0.1:" + std::to_string(closed_port()) + "/api/sync", server.access_key(),
                  server.secret_key());
    } else {
      // The second argument repeats the reply for each request of the pass, so that no later step
      // reaches the working server.
      server.script(json::array({c.replies}), true);
    }
    a.pass();

    // A push mark that moved here would make the next pass take these rows as already sent, and
    // they would never reach the server.
    EXPECT_EQ(a.marks("file_info").second, 0u);
    EXPECT_EQ(a.marks("file_star").second, 0u);
    EXPECT_EQ(a.marks("store_info").second, 0u);
    EXPECT_EQ(a.all<FileInfo>("file_info").size(), 1u);
    EXPECT_EQ(a.all<FileInfo>("file_info")[0].name, bytes("keep me"));
    EXPECT_TRUE(server.rows("FileInfos").empty());
    const std::string text = log.text();
    if (c.pulled) {
      EXPECT_NE(text.find(std::string("sync_query_req file info error ") + c.pulled), std::string::npos);
      // Every step still ran: the last pulled table and the last pushed one logged their own failure.
      EXPECT_NE(text.find(std::string("sync_query_req file tag error ") + c.pulled), std::string::npos);
    }
    // Checks the first table's push, one in between and the store row, which shows that one failed
    // push does not end the pass.
    EXPECT_NE(text.find(std::string("handle_sync_req to vesk file info error ") + c.pushed), std::string::npos);
    EXPECT_NE(text.find(std::string("handle_sync_req to vesk file star error ") + c.pushed), std::string::npos);
    EXPECT_NE(text.find(std::string("handle_sync_req to vesk store_info error ") + c.pushed), std::string::npos);

    // The server recovers: the next pass sends what the failed one could not.
    server.clear_script();
    // Needed for the closed-port case, whose device still has the dead address; for the others it
    // sets the same values again.
    a.configure(server.url(), server.access_key(), server.secret_key());
    a.pass();
    EXPECT_EQ(server.rows("FileInfos").size(), 1u);
    EXPECT_EQ(server.rows("FileStars").size(), 1u);
    EXPECT_EQ(server.rows("StoreInfos").size(), 1u);
    // The marks move once the server has taken the rows, each to the mtime of its own table's row.
    EXPECT_EQ(a.marks("file_info").second, T0 + 5);
    EXPECT_EQ(a.marks("file_star").second, T0 + 6);
  }
}

// While armed, fails every read of the sync configuration after the first, as a failing disk would: the
// pass's own check still finds the configuration, every exchange of the pass then cannot read it.
class ConfigReadFailsAfterTheFirst : public db::Interceptor {
 public:
  std::string_view name() const override { return "ConfigReadFailsAfterTheFirst"; }
  db::DbResult<bool> before(const db::StatementContext&, std::string& sql, db::DbArray&) override {
    // The counter moves only while armed and for a matching statement, since the conditions are
    // tested from left to right. The first such read sees 0 and passes; the second sees 1 and
    // fails.
    if (armed && sql.starts_with("select * from sync_config") && reads++ > 0) return db::DbError("disk I/O error");
    return true;
  }
  bool after(const db::StatementContext&, const std::string&, const db::DbArray&, db::StatementResult&) override {
    return true;
  }
  // Both are atomic, so the test can disarm the interceptor and read the count whichever thread
  // runs the statements.
  std::atomic<bool> armed = true;
  std::atomic<int> reads = 0;
};

TEST(SyncFailures, AnExchangeThatCannotReadItsConfigurationKeepsThePushMarks) {
  LogCapture log;
  SyncServer server;
  Device a(server);
  write_local_rows(a);
  // The test keeps its own reference besides the one given to the database, to read the counter
  // and to disarm it later.
  auto failing = std::make_shared<ConfigReadFailsAfterTheFirst>();
  a.ctx().db.push_interceptor(failing);
  a.pass();
  // Without a second read no failure was injected, and the checks below would say nothing about
  // it.
  ASSERT_GT(failing->reads, 1);
  // The exchanges fail before anything is sent, so the unchanged marks cannot be the result of a
  // server's answer.
  EXPECT_EQ(server.requests(), 0);
  EXPECT_EQ(a.marks("file_info").second, 0u);
  EXPECT_EQ(a.marks("file_star").second, 0u);
  const std::string text = log.text();
  EXPECT_NE(text.find("sync_query_req file info error Db("), std::string::npos);
  EXPECT_NE(text.find("handle_sync_req to vesk file info error Db("), std::string::npos);
  EXPECT_NE(text.find("handle_sync_req to vesk file star error Db("), std::string::npos);

  failing->armed = false;
  a.pass();
  EXPECT_EQ(server.rows("FileInfos").size(), 1u);
  EXPECT_EQ(server.rows("FileStars").size(), 1u);
  EXPECT_EQ(a.marks("file_info").second, T0 + 5);
  EXPECT_EQ(a.marks("file_star").second, T0 + 6);
}

TEST(SyncPass, ALockedKeySendsNothingAndAMissingConfigurationIsLoggedOncePerChange) {
  LogCapture log;
  SyncServer server;
  {
    // This catalog is not unlocked. Its pass succeeds without even complaining about the missing
    // configuration, which shows that the key is checked first.
    orvel_depot_lib::testing::TestCatalog locked;
    sync::SyncPassLog pass_log;
    ASSERT_TRUE(sync::sync_data(locked.ctx(), pass_log));
    EXPECT_EQ(log.text().find("get sync service url error"), std::string::npos);
  }
  orvel_depot_lib::testing::TestCatalog catalog;
  catalog.unlock(DEVICE_PASSWORD);
  // One log state is shared by the passes that follow. It carries the memory of what was already
  // logged from pass to pass; a new one for each pass would log the line each time.
  sync::SyncPassLog pass_log;
  // Counts the occurrences in the whole log so far, so the expected numbers below are running
  // totals.
  auto lines = [&] {
    const std::string text = log.text();
    std::size_t count = 0;
    for (std::size_t at = text.find("get sync service url error SyncConfigNotExistsError"); at != std::string::npos;
         at = text.find("get sync service url error SyncConfigNotExistsError", at + 1)) {
      ++count;
    }
    return count;
  };
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(sync::sync_data(catalog.ctx(), pass_log));
  EXPECT_EQ(lines(), 1u);
  EXPECT_EQ(server.requests(), 0);

  ASSERT_TRUE(settings::save_sync_config(catalog.ctx(), catalog.ctx().db, server.url(), server.access_key(),
                                         server.secret_key()));
  // A pass that finds a configuration also ends the silence: when the configuration is deleted
  // below, the line is logged once more.
  ASSERT_TRUE(sync::sync_data(catalog.ctx(), pass_log));
  // Five Queries; nothing to push.
  EXPECT_EQ(server.requests(), 5);
  ASSERT_TRUE(settings::SyncConfigTable::delete_all_sync_config(catalog.ctx().db));
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(sync::sync_data(catalog.ctx(), pass_log));
  // One line for the first three passes and one for the two after the deletion, although five
  // passes found no configuration.
  EXPECT_EQ(lines(), 2u);
}

TEST(SyncLog, AFullRunLogsNoSecretAndNoPlainName) {
  LogCapture log;
  SyncServer server;
  Device a(server), b(server);
  write_local_rows(a);
  a.ok(settings::SettingsTable::insert(
      a.db(), serial::Settings{.id = 1, .name = "me", .nonce = "c2FsdHNhbHRzYWx0c2FsdA", .user_code = "U1",
                               .email = "", .ctime = T0, .mtime = T0, .src = ""}));
  a.ok(settings::StoreInfoTable::insert(
      a.db(), a.ok(settings::new_store_info_row("STORE1", 9, "s3", "aa", "bb", "5eed5eed5eed5eed5eed5eed", "r", "b",
                                                "e:1"))));
  a.pass();
  b.pass();
  // The extra pass also covers the records of a pull whose rows are already there.
  b.pass();
  ASSERT_EQ(b.all<FileInfo>("file_info").size(), 1u);
  const std::string text = log.text();
  // Together with the row check above, this shows that data moved and was logged; an empty log
  // would pass the search for secrets without proving anything.
  ASSERT_NE(text.find("handle_sync_req"), std::string::npos);
  // Besides the keys and the password, the list has the parts of a signed authorization header and
  // the clear name of the local file.
  std::vector<std::string> secrets{server.secret_key(), std::string(DEVICE_PASSWORD), "Credential=", "Signature=",
                                   *a.ctx().main_secret_key.get(), "keep me"};
  // The pushed settings and store rows and the sync configuration carry nonces, which no log holds.
  for (Device* device : {&a, &b}) {
    for (const auto& row : device->all<serial::Settings>("settings")) secrets.push_back(row.nonce.value_or(""));
    for (const auto& row : device->all<serial::StoreInfo>("store_info")) secrets.push_back(row.nonce.value_or(""));
    auto configs = gfile::select_rows<serial::SyncConfig>(device->db(), "select * from sync_config");
    ASSERT_TRUE(configs && configs->size() == 1u);
    secrets.push_back(configs->front().nonce.value_or(""));
  }
  // The store and settings rows must have been pushed, or their nonces would have had no chance to
  // get into the log.
  ASSERT_EQ(server.rows("StoreInfos").size(), 1u);
  ASSERT_FALSE(server.rows("Settings").empty());
  for (const std::string& secret : secrets) {
    // An empty string is found at position 0 of any text, so a missing nonce has to stop the test
    // here and not look like a leak.
    ASSERT_FALSE(secret.empty());
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
}

// Whatever a server sends, a pass's records quote at most a KiB of it, with its full length: a body that
// does not parse (quoted by the reader's error) and a page of rows (the reply's span) alike.
TEST(SyncLog, ARepliesTextIsQuotedCutToAKibWithItsLength) {
  LogCapture log;
  SyncServer server;
  Device a(server);
  // A table name of 100 kB: the reader's error names the variant it did not know.
  const std::string hostile = R"({"code":"SUCCESS","msg":null,"data":{")" + std::string(100'000, 'x') + R"(":[]}})";
  // The reply repeats for the whole pass, so each Query meets the long variant name.
  server.script(json::array({json{{"status", 200}, {"body", hostile}}}), true);
  a.pass();
  server.clear_script();
  json rows = json::array();
  // Each row takes about 35 bytes as JSON, so the page comes to some 7 kB, well over the limit for
  // a quote. The rows carry just an id and an mtime, which is enough for them to be stored.
  for (int i = 0; i < 200; ++i) rows.push_back(json{{"id", "ROW" + std::to_string(i)}, {"mtime", T0 + i}});
  server.put_rows("FileStars", rows);
  a.pass();
  // The cut concerns the log alone: all 200 rows must still be applied.
  ASSERT_EQ(a.all<FileStar>("file_star").size(), 200u);

  // The records that quote the replies, each with the length of what it cut.
  const std::string text = log.text();
  std::vector<std::string> quoting;
  // Walks the log line by line. For a last line without a newline, min turns npos into the text's
  // size, and the step to end + 1 then ends the loop.
  for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
    end = std::min(text.find('\n', at), text.size());
    const std::string_view line(text.data() + at, end - at);
    if (line.find("sync query to json error") != std::string_view::npos ||
        line.find("sync_result=FileStars") != std::string_view::npos) {
      quoting.emplace_back(line);
    }
  }
  ASSERT_FALSE(quoting.empty());
  std::size_t errors = 0;
  // Matches the tail left by a cut, such as "... (100040 bytes)", and captures the number.
  const std::regex length(R"(\.\.\. \((\d+) bytes\))");
  for (const std::string& line : quoting) {
    // The bound leaves room for the rest of the record around a quote of at most 1024 bytes. A
    // failure prints 200 characters, so that it does not repeat the flood it reports.
    ASSERT_LT(line.size(), 2048u) << line.substr(0, 200);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(line, m, length)) << line;
    if (line.find("sync query to json error unknown variant `xxx") != std::string::npos) {
      ++errors;
      // The number must be the length before the cut: the variant name alone has 100,000
      // characters, while the line that quotes it is under 2048.
      EXPECT_GT(std::stoull(m[1]), 100'000u);
    }
  }
  // Makes sure that the length check inside the loop ran at least once.
  EXPECT_GT(errors, 0u);
}

}  // namespace
}  // namespace orvel_depot_lib::test
