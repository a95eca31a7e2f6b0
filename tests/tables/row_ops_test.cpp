// The generic row operations, exercised through the tables that have them: statement texts and
// arguments, round trips on the real schema, and the refusals that keep bad input out of SQL.
#include <gtest/gtest.h>

#include <functional>

#include "app/gfile/tables/download_task_table.h"
#include "app/gfile/tables/file_info_table.h"
#include "app/gfile/tables/file_meta_table.h"
#include "app/gfile/tables/file_star_table.h"
#include "app/gfile/tables/file_tag_table.h"
#include "app/gfile/tables/playlist_table.h"
#include "app/gfile/tables/search_history_table.h"
#include "app/gfile/tables/trash_table.h"
#include "app/gfile/tables/upload_task_table.h"
#include "app/settings/tables/settings_table.h"
#include "app/settings/tables/store_info_table.h"
#include "app/settings/tables/sync_config_table.h"
#include "app/settings/tables/user_settings_table.h"
#include "tests/db/log_capture.h"
#include "tests/tables/catalog_case.h"

namespace orvel_depot_lib::gfile {
namespace {

using namespace testing;
using settings::SettingsTable;
using settings::StoreInfoTable;
using settings::SyncConfigTable;
using settings::UserSettingsTable;

class RowOps : public CatalogCase {};

// One row of every table, inserted whole and then with absent fields: the statement lists exactly the
// present columns, in field order, and binds one value per column.
TEST_F(RowOps, InsertListsThePresentColumnsInFieldOrder) {
  // The tables have different row types, so each insert is wrapped in one function type and a
  // single loop can run them all.
  struct Case {
    std::string_view text;
    std::size_t args;
    std::function<Result<std::uint64_t>(db::Executor&)> insert;
  };
  auto file = ok(new_file_info("0", 106, true, 1, 2, 3, 10, "s1", bytes_of("a.jpg"), "jpg"));
  // A directory has no media type and no object key, so its statement has 16 columns against 18
  // for the file above.
  auto dir = ok(new_dir({.name = "d", .pid = "0", .is_encrypt = false, .store_id = "s1"}));
  // The constructor leaves thumb_file_key absent, which is why that column is missing from the
  // expected insert.
  auto meta = ok(new_file_meta("F1", std::string(38, 'a'), bytes_of("/tmp/a.jpg")));
  auto upload = ok(new_file_upload_task("F1", bytes_of("/tmp/a.jpg"), 10, 26));
  auto download = ok(new_file_download_task("F1", bytes_of("/tmp/dl/a.jpg"), 10));
  auto star = ok(new_file_star("F1"));
  auto pulled_star = star;
  // Clearing one optional field must drop its column, its placeholder and its argument together:
  // five become four.
  pulled_star.ctime.reset();
  auto listed = ok(new_playlist("F1"));
  auto tag = ok(new_file_tag("F1", bytes_of("DateTime"), bytes_of("2020-01-02 03:04:05")));
  auto trashed = ok(new_file_to_delete("F1"));
  auto searched = ok(new_search_history(bytes_of("holi")));
  auto base = ok(settings::new_settings_row(1700000000000, "me", "AAECAwQFBgcICQoLDA0ODw", "U1", ""));
  auto no_email = base;
  // The base row's email is empty but present and so is still listed. Resetting it is what removes
  // the column.
  no_email.email.reset();
  auto user = ok(settings::new_user_settings_row(0, "", "abcd", "en", 10, "A1"));
  auto store = ok(settings::new_store_info_row("S1", 1, "s", "ak", "sk", "nn", "r", "b", "e"));
  auto no_region = store;
  no_region.region.reset();
  // The leading empty initialiser contributes no column: the expected statement starts at url and
  // binds four values.
  serial::SyncConfig sync{{}, "https://sync.example", "ak", "sk", "nn"};

  // The texts are compared exactly, so reordering the fields of a row type changes these
  // statements and fails here. The lambdas capture the rows by reference, so the rows have to stay
  // alive until the loop has run.
  const std::vector<Case> cases = {
      {"insert into file_info (id,pid,file_type,flags,mode,status,atime,mtime,ctime,size,store_id,name,media_type,"
       "oatime,omtime,octime,object_key,src) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
       18, [&](db::Executor& ex) { return FileInfoTable::insert(ex, file); }},
      {"insert into file_info (id,pid,file_type,flags,mode,status,atime,mtime,ctime,size,store_id,name,oatime,"
       "omtime,octime,src) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
       16, [&](db::Executor& ex) { return FileInfoTable::insert(ex, dir); }},
      {"insert into file_meta (id,file_id,chunk_len,buffer_len,nonce,file_path,mtime,src) VALUES (?,?,?,?,?,?,?,?)",
       8, [&](db::Executor& ex) { return FileMetaTable::insert(ex, meta); }},
      {"insert into file_upload_task (id,file_id,status,ctime,mtime,total,cipher_total,progress,dst_path,err_msg) "
       "VALUES (?,?,?,?,?,?,?,?,?,?)",
       10, [&](db::Executor& ex) { return FileUploadTaskTable::insert(ex, upload); }},
      {"insert into file_download_task (id,file_id,status,ctime,mtime,total,progress,dst_path,err_msg) VALUES "
       "(?,?,?,?,?,?,?,?,?)",
       9, [&](db::Executor& ex) { return FileDownloadTaskTable::insert(ex, download); }},
      {"insert into file_star (id,file_id,ctime,mtime,src) VALUES (?,?,?,?,?)", 5,
       [&](db::Executor& ex) { return FileStarTable::insert(ex, star); }},
      {"insert into file_star (id,file_id,mtime,src) VALUES (?,?,?,?)", 4,
       [&](db::Executor& ex) { return FileStarTable::insert(ex, pulled_star); }},
      {"insert into playlist (id,file_id,ctime,mtime,src) VALUES (?,?,?,?,?)", 5,
       [&](db::Executor& ex) { return PlaylistTable::insert(ex, listed); }},
      {"insert into file_tag (id,file_id,ctime,mtime,tag_name,tag_display_value,src) VALUES (?,?,?,?,?,?,?)", 7,
       [&](db::Executor& ex) { return FileTagTable::insert(ex, tag); }},
      {"insert into file_to_delete (id,file_id,ctime) VALUES (?,?,?)", 3,
       [&](db::Executor& ex) { return FileToDeleteTable::insert(ex, trashed); }},
      {"insert into search_history (id,search_for,ctime) VALUES (?,?,?)", 3,
       [&](db::Executor& ex) { return SearchHistoryTable::insert(ex, searched); }},
      {"insert into settings (id,name,nonce,user_code,email,ctime,mtime,src) VALUES (?,?,?,?,?,?,?,?)", 8,
       [&](db::Executor& ex) { return SettingsTable::insert(ex, base); }},
      {"insert into settings (id,name,nonce,user_code,ctime,mtime,src) VALUES (?,?,?,?,?,?,?)", 7,
       [&](db::Executor& ex) { return SettingsTable::insert(ex, no_email); }},
      {"insert into user_settings (id,device_id,password,lang,cache_size,ctime,mtime,app_inst_id) VALUES "
       "(?,?,?,?,?,?,?,?)",
       8, [&](db::Executor& ex) { return UserSettingsTable::insert(ex, user); }},
      {"insert into store_info (id,type_id,name,access_key,secret_key,nonce,region,bucket_name,endpoint,ctime,"
       "mtime,src) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)",
       12, [&](db::Executor& ex) { return StoreInfoTable::insert(ex, store); }},
      {"insert into store_info (id,type_id,name,access_key,secret_key,nonce,bucket_name,endpoint,ctime,mtime,src) "
       "VALUES (?,?,?,?,?,?,?,?,?,?,?)",
       11, [&](db::Executor& ex) { return StoreInfoTable::insert(ex, no_region); }},
      {"insert into sync_config (url,access_key,secret_key,nonce) VALUES (?,?,?,?)", 4,
       [&](db::Executor& ex) { return SyncConfigTable::insert(ex, sync); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Drops whatever was recorded before, so that seen holds this insert's statement and nothing
    // else.
    take_statements();
    EXPECT_EQ(ok(c.insert(db())), 1u);
    auto seen = take_statements();
    // Stops the test here if the count is wrong, since seen[0] is read next.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].sql, c.text);
    // A count that differs from the placeholders would mean a column was listed without its value,
    // or a value bound without its column.
    EXPECT_EQ(seen[0].args.size(), c.args);
  }
}

TEST_F(RowOps, RowsReadBackAsWritten) {
  // A negative type and a name outside ASCII, values that a careless conversion on the way in or
  // out would change.
  auto file = ok(new_file_info("0", -31073, false, 1, 2, 3, 10, "s1", bytes_of("naïve.bin"), "bin"));
  ok(FileInfoTable::insert(db(), file));
  // The read gives an optional row, so this equality needs the row to be found and each field to
  // match, absent fields included.
  EXPECT_EQ(ok(FileInfoTable::select_by_id(db(), *file.id)), file);

  auto tag = ok(new_file_tag("F1", bytes_of("GPSLatitude"), bytes_of("35 deg 39 min 55.19 sec N")));
  ok(FileTagTable::insert(db(), tag));
  EXPECT_EQ(ok(FileTagTable::select_by_id(db(), *tag.id)), tag);

  auto download = ok(new_file_download_task("F1", bytes_of("/home/u/Téléchargements/a"), 7));
  ok(FileDownloadTaskTable::insert(db(), download));
  EXPECT_EQ(ok(FileDownloadTaskTable::select_by_id(db(), *download.id)), download);

  auto base = ok(settings::new_settings_row(42, "me", "n", "U1", ""));
  ok(SettingsTable::insert(db(), base));
  EXPECT_EQ(ok(SettingsTable::select_settings_by_id(db(), 42)), base);

  // Text fields keep their text, whatever it looks like.
  auto store = ok(settings::new_store_info_row("S1", -2, "[1,2]", "null", "{}", "nn", "", "b", "e"));
  // The name, access key and secret key look like a JSON array, null and object. They must come
  // back as the same strings, not as parsed values, and the empty region must come back present
  // rather than absent.
  ok(StoreInfoTable::insert(db(), store));
  EXPECT_EQ(ok(StoreInfoTable::select_store_info_by_id(db(), "S1")), store);

  auto upload = ok(new_file_upload_task("F1", bytes_of("/up/ü"), 10, 26));
  ok(FileUploadTaskTable::insert(db(), upload));
  EXPECT_EQ(ok(FileUploadTaskTable::select_by_id(db(), *upload.id)), upload);

  auto star = ok(new_file_star("F1"));
  ok(FileStarTable::insert(db(), star));
  EXPECT_EQ(ok(FileStarTable::select_by_id(db(), *star.id)), star);

  auto listed = ok(new_playlist("F1"));
  ok(PlaylistTable::insert(db(), listed));
  EXPECT_EQ(ok(PlaylistTable::select_by_id(db(), *listed.id)), listed);

  auto trashed = ok(new_file_to_delete("F1"));
  ok(FileToDeleteTable::insert(db(), trashed));
  EXPECT_EQ(ok(FileToDeleteTable::select_by_id(db(), *trashed.id)), trashed);

  auto user = ok(settings::new_user_settings_row(0, "dev", "check", "en", -1, "A1"));
  ok(UserSettingsTable::insert(db(), user));
  // This read takes no id and answers a list, and at(0) throws if the list is empty instead of
  // reading past its end.
  EXPECT_EQ(ok(UserSettingsTable::select_user_settings(db())).at(0), user);
}

TEST_F(RowOps, SelectByIdTextsAndMissingOrDoubledRows) {
  // The function answers true when the optional inside the result is empty. A missing row is thus
  // a successful read with no row, not an error.
  struct Case {
    std::string_view text;
    std::function<bool(db::Executor&)> finds_nothing;
  };
  // Some of these texts end in "limit 1" and some do not, and the difference matters. With the
  // limit the database hands back one row at most, so a doubled id goes unnoticed. Without it a
  // second row is seen and can be refused, as the file_meta case after the loop shows.
  const std::vector<Case> cases = {
      {"select * from file_info where id = ? limit 1",
       [](db::Executor& ex) { return !ok(FileInfoTable::select_by_id(ex, "X")); }},
      {"select * from file_meta where id = ?", [](db::Executor& ex) { return !ok(FileMetaTable::select_by_id(ex, "X")); }},
      {"select * from file_upload_task where id = ?",
       [](db::Executor& ex) { return !ok(FileUploadTaskTable::select_by_id(ex, "X")); }},
      {"select * from file_download_task where id = ?",
       [](db::Executor& ex) { return !ok(FileDownloadTaskTable::select_by_id(ex, "X")); }},
      {"select * from file_star where id = ? limit 1",
       [](db::Executor& ex) { return !ok(FileStarTable::select_by_id(ex, "X")); }},
      {"select * from playlist where id = ? limit 1",
       [](db::Executor& ex) { return !ok(PlaylistTable::select_by_id(ex, "X")); }},
      {"select * from file_tag where id = ? limit 1",
       [](db::Executor& ex) { return !ok(FileTagTable::select_by_id(ex, "X")); }},
      {"select * from file_to_delete where id = ? limit 1",
       [](db::Executor& ex) { return !ok(FileToDeleteTable::select_by_id(ex, "X")); }},
      {"select * from settings where id = ? limit 1",
       [](db::Executor& ex) { return !ok(SettingsTable::select_settings_by_id(ex, 7)); }},
      {"select * from store_info where id = ?",
       [](db::Executor& ex) { return !ok(StoreInfoTable::select_store_info_by_id(ex, "X")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    take_statements();
    EXPECT_TRUE(c.finds_nothing(db()));
    // Comparing the whole list also proves that one lookup sends exactly one statement.
    EXPECT_EQ(take_texts(), std::vector<std::string>{std::string(c.text)});
  }

  // Two rows with one id, which the schema does not prevent: refused rather than picking one.
  auto meta = ok(new_file_meta("F1", "n", bytes_of("/a")));
  ok(FileMetaTable::insert(db(), meta));
  ok(FileMetaTable::insert(db(), meta));
  auto doubled = FileMetaTable::select_by_id(db(), *meta.id);
  // The result itself fails here, unlike a missing row, which is a success holding an empty
  // optional. Callers have to handle the two apart.
  ASSERT_FALSE(doubled);
  EXPECT_EQ(doubled.error().kind(), AppErrorKind::Db);
}

// A file's nonce and local path never reach a log: its debug text and the statement log of every write
// (insert, update, a row pulled by sync) show them by length, while the stored row keeps them whole.
TEST_F(RowOps, NonceAndPathOfAFileShowByLengthOnly) {
  // Both nonces are 38 characters long, which is the length the redacted text must show. They
  // differ so that the stored value tells whether the update took place.
  const std::string nonce = "6e6f6e63652d6d61726b65722d312d6e6f6e63";
  const std::string later = "6c617465722d6d61726b65722d322d6e6f6e63";
  const Bytes path = bytes_of("/home/u/SecretDirMk2/photo.jpg");
  auto meta = ok(new_file_meta("F1", nonce, path));
  const std::string text = serial::debug_text(meta);
  // The path is 30 bytes long: 8 for "/home/u/", 12 for the directory name, 1 for the slash and 9
  // for the file name.
  EXPECT_NE(text.find("nonce: <redacted 38 bytes>, file_path: <redacted 30 bytes>"), std::string::npos)
      << text;
  EXPECT_EQ(text.find(nonce), std::string::npos) << text;

  // The capture has to exist before the first write, or the log lines of that write would escape
  // the checks.
  orvel_depot_lib::testing::LogCapture capture;
  ok(FileMetaTable::insert(db(), meta));
  auto changed = meta;
  changed.nonce = later;
  ok(FileMetaTable::update_by_column(db(), changed, "id"));
  auto pulled = ok(new_file_meta("F2", nonce, path));
  pulled.mtime = 1;
  // This write takes another route than insert and update_by_column, so its logging needs its own
  // check. The row has a new id and is therefore added beside the first one.
  ok(FileMetaTable::insert_or_update_without_sync(db(), pulled));
  // The directory name is searched for on its own, so a log line that printed just a part of the
  // path would be caught too.
  for (const std::string_view secret :
       {std::string_view(nonce), std::string_view(later), std::string_view("SecretDirMk2")}) {
    EXPECT_FALSE(capture.contains(secret)) << secret;
  }
  // Without this check an empty log would pass the loop above.
  EXPECT_TRUE(capture.contains("<redacted 38 bytes>"));
  // The replaced nonce is read back in full, which shows that redaction changes the log text and
  // not the bound value.
  EXPECT_EQ(ok(FileMetaTable::select_by_id(db(), *meta.id))->nonce, later);
  EXPECT_EQ(ok(FileMetaTable::select_by_id(db(), *pulled.id))->nonce, nonce);
}

TEST_F(RowOps, UpdateByColumnSetsPresentColumnsAndLocatesByTheNamedOne) {
  auto meta = ok(new_file_meta("F1", "n1", bytes_of("/a")));
  // The constructor leaves this field absent. Setting it makes the row full, so the update below
  // has to name each column.
  meta.thumb_file_key = "thumb-1";
  ok(FileMetaTable::insert(db(), meta));

  // A full row assigns every column but the locating one, whose value is bound last.
  auto full = meta;
  full.nonce = "n2";
  take_statements();
  // The result is the number of rows changed.
  EXPECT_EQ(ok(FileMetaTable::update_by_column(db(), full, "id")), 1u);
  auto seen = take_statements();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].sql,
            "update file_meta set file_id=?,chunk_len=?,buffer_len=?,nonce=?,file_path=?,thumb_file_key=?,mtime=?,"
            "src=? where id = ?");
  // The locating placeholder stands last in the text, so its value must be last among the
  // arguments. In any other place the values would shift into the wrong columns.
  EXPECT_EQ(seen[0].args.back(), db::DbValue(*meta.id));

  // Absent columns keep their stored values.
  FileMeta partial;
  // The id is set just to find the row. The nonce is the one field left to assign.
  partial.id = meta.id;
  partial.nonce = "n3";
  ok(FileMetaTable::update_by_column(db(), partial, "id"));
  EXPECT_EQ(take_texts(), std::vector<std::string>{"update file_meta set nonce=? where id = ?"});
  auto after = ok(FileMetaTable::select_by_id(db(), *meta.id));
  ASSERT_TRUE(after);
  EXPECT_EQ(after->nonce, "n3");
  // Both this key and the path below were absent from the partial row, so they prove that absent
  // means "leave alone" by default.
  EXPECT_EQ(after->thumb_file_key, "thumb-1");
  EXPECT_EQ(after->file_path, bytes_of("/a"));

  // Without skipping nulls an absent column is set to NULL.
  ok(FileMetaTable::update_by_column(db(), partial, "id", false));
  // The same partial row that kept "thumb-1" a moment ago now erases it. Passing false suits rows
  // whose fields are all filled in, since an absent one overwrites stored data.
  after = ok(FileMetaTable::select_by_id(db(), *meta.id));
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->thumb_file_key);

  // Nothing left to assign: the database refuses "set  where".
  FileMeta key_only;
  key_only.id = meta.id;
  // A row holding nothing but its locating column is not caught before SQL is built. The statement
  // is sent and comes back as a Db error, not as InvalidParameter.
  auto empty_set = FileMetaTable::update_by_column(db(), key_only, "id");
  ASSERT_FALSE(empty_set);
  EXPECT_EQ(empty_set.error().kind(), AppErrorKind::Db);
  // Earlier selects and updates are still in the record, so the last entry is the one to look at.
  EXPECT_EQ(take_texts().back(), "update file_meta set  where id = ?");

  // No row has the id: nothing changes and that is no failure.
  FileMeta stranger = partial;
  stranger.id = "nobody";
  // A caller that needs the row to exist has to look at the count, because the call succeeds
  // either way.
  EXPECT_EQ(ok(FileMetaTable::update_by_column(db(), stranger, "id")), 0u);
}

TEST_F(RowOps, UpdateTextsOfTheOtherTables) {
  // None of these rows is inserted. The updates match nothing and still succeed, which is enough
  // to compare their texts.
  auto star = ok(new_file_star("F1"));
  auto tag = ok(new_file_tag("F1", bytes_of("t"), bytes_of("v")));
  auto store = ok(settings::new_store_info_row("S1", 1, "s", "ak", "sk", "nn", "r", "b", "e"));
  auto base = ok(settings::new_settings_row(1, "me", "n", "U", ""));
  auto download = ok(new_file_download_task("F1", bytes_of("/d"), 1));
  // The rows are built first and the record emptied after, so the list below holds the five
  // updates in call order.
  take_statements();
  ok(FileStarTable::update_by_column(db(), star, "id"));
  ok(FileTagTable::update_by_column(db(), tag, "id"));
  ok(StoreInfoTable::update_by_column(db(), store, "id"));
  ok(SettingsTable::update_by_column(db(), base, "id"));
  ok(FileDownloadTaskTable::update_by_column(db(), download, "id"));
  EXPECT_EQ(take_texts(),
            (std::vector<std::string>{
                "update file_star set file_id=?,ctime=?,mtime=?,src=? where id = ?",
                "update file_tag set file_id=?,ctime=?,mtime=?,tag_name=?,tag_display_value=?,src=? where id = ?",
                "update store_info set type_id=?,name=?,access_key=?,secret_key=?,nonce=?,region=?,bucket_name=?,"
                "endpoint=?,ctime=?,mtime=?,src=? where id = ?",
                "update settings set name=?,nonce=?,user_code=?,email=?,ctime=?,mtime=?,src=? where id = ?",
                "update file_download_task set file_id=?,status=?,ctime=?,mtime=?,total=?,progress=?,dst_path=?,"
                "err_msg=? where id = ?",
            }));
}

TEST_F(RowOps, DeleteByColumnTextsAndCounts) {
  // Two stars for one file: each gets its own id, and file_id may repeat.
  auto star_a = ok(new_file_star("F1"));
  auto star_b = ok(new_file_star("F1"));
  ok(FileStarTable::insert(db(), star_a));
  ok(FileStarTable::insert(db(), star_b));
  take_statements();
  EXPECT_EQ(ok(FileStarTable::delete_by_column(db(), "file_id", db::DbValue("F1"))), 2u);
  // The repeated delete finds nothing and answers 0, so deleting again is harmless to the caller.
  EXPECT_EQ(ok(FileStarTable::delete_by_column(db(), "file_id", db::DbValue("F1"))), 0u);
  EXPECT_EQ(ok(FileUploadTaskTable::delete_by_column(db(), "id", db::DbValue("T"))), 0u);
  EXPECT_EQ(take_texts(), (std::vector<std::string>{"delete from file_star where file_id = ?",
                                                    "delete from file_star where file_id = ?",
                                                    "delete from file_upload_task where id = ?"}));

  // The base settings row is deleted by its id given as text; the INT8 column compares it as a number.
  ok(SettingsTable::insert(db(), ok(settings::new_settings_row(1700000000000, "me", "n", "U", ""))));
  EXPECT_EQ(ok(SettingsTable::delete_by_column(db(), "id", db::DbValue("1700000000000"))), 1u);
}

// Column names come from the row type's fields alone: anything else is refused before SQL exists.
TEST_F(RowOps, ColumnsOutsideTheFieldTableAreRefusedUnbuilt) {
  auto star = ok(new_file_star("F1"));
  take_statements();
  // The name must equal a field of this row type exactly. "ID" fails on case, "name" is a column
  // of other tables but not of file_star, and the last entry starts with a real column but carries
  // more text.
  for (std::string_view column : {"id = id or 1=1 --", "ID", "", "name", "file_id;drop table file_star"}) {
    SCOPED_TRACE(column);
    // SQL cannot bind a column name as an argument, so the name becomes part of the statement
    // text. Checking it against the fields is what keeps foreign text out.
    auto deleted = FileStarTable::delete_by_column(db(), column, db::DbValue("x"));
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().kind(), AppErrorKind::InvalidParameter);
    // The locating column of an update goes through the same check, although the row itself is
    // valid.
    auto updated = FileStarTable::update_by_column(db(), star, column);
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error().kind(), AppErrorKind::InvalidParameter);
  }
  // The record was emptied before the loop, so this shows that the refusals came before any
  // statement was sent.
  EXPECT_TRUE(take_statements().empty());
}

TEST_F(RowOps, ListInsertCutsBatchesAndRefusesAnEmptyList) {
  // The last argument is the number of rows per statement. An insert without a single value group
  // is not valid SQL, so the empty list is refused up front, with the reason held in the error's
  // source.
  auto empty = FileStarTable::insert_list(db(), {}, 1);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind(), AppErrorKind::Db);
  ASSERT_NE(empty.error().source(), nullptr);
  EXPECT_EQ(empty.error().source()->text, "insert can not insert empty array tables!");
  EXPECT_TRUE(take_statements().empty());

  std::vector<FileStar> rows;
  for (int i = 0; i < 5; ++i) rows.push_back(ok(new_file_star("F" + std::to_string(i))));
  // Five rows in batches of two go out as 2 + 2 + 1, and the answer is the sum over the three
  // statements.
  EXPECT_EQ(ok(FileStarTable::insert_list(db(), rows, 2)), 5u);
  // Each statement repeats the column list and holds one placeholder group per row, so the last,
  // shorter batch has a text of its own.
  EXPECT_EQ(take_texts(), (std::vector<std::string>{
                              "insert into file_star (id,file_id,ctime,mtime,src) VALUES (?,?,?,?,?),(?,?,?,?,?)",
                              "insert into file_star (id,file_id,ctime,mtime,src) VALUES (?,?,?,?,?),(?,?,?,?,?)",
                              "insert into file_star (id,file_id,ctime,mtime,src) VALUES (?,?,?,?,?)"}));
  EXPECT_EQ(count("file_star"), 5);
}

}  // namespace
}  // namespace orvel_depot_lib::gfile
