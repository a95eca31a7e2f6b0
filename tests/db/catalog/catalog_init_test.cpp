/*
 * Tests how a context sets up its catalog database: creating tables and indexes, adding missing
 * columns, refusing unusable files and holding back early statements. TestCatalog supplies the
 * folders and, unless given false, has the catalog started already; tests that must prepare files
 * or interceptors pass false and call start() themselves. start() returns an empty text on success
 * and the error text otherwise. A recorder in the statement chain and a log capture show what the
 * set-up did, and the schema is read back from SQLite itself.
 */
#include "app/catalog/context_init.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "app/catalog/catalog_schema.h"
#include "app/catalog/key_custody.h"
#include "platform/db/query.h"
#include "tests/db/log_capture.h"
#include "tests/db/statement_recorder.h"
#include "tests/db/unprivileged.h"
#include "tests/support/catalog_fixture.h"

namespace orvel_depot_lib {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::StatementRecorder;
using testing::TestCatalog;

// The exact statements in the order they must run. They are compared both with what was sent and
// with what SQLite stored, so a change to a table's columns, types or order has to be made here
// too.
const std::vector<std::string> EXPECTED_CREATES = {
    "CREATE TABLE settings (id INT8,name TEXT,nonce TEXT,user_code TEXT,email TEXT,ctime INT8,mtime INT8,src TEXT);",
    "CREATE TABLE store_info (id TEXT,type_id INTEGER,name TEXT,access_key TEXT,secret_key TEXT,nonce TEXT,"
    "region TEXT,bucket_name TEXT,endpoint TEXT,ctime INT8,mtime INT8,src TEXT);",
    "CREATE TABLE file_info (id TEXT,pid TEXT,file_type INTEGER,flags INTEGER,mode INTEGER,status INTEGER,"
    "atime INT8,mtime INT8,ctime INT8,size INT8,store_id TEXT,name BLOB,media_type TEXT,oatime INT8,omtime INT8,"
    "octime INT8,object_key TEXT,src TEXT);",
    "CREATE TABLE file_meta (id TEXT,file_id TEXT,chunk_len INT8,buffer_len INT8,nonce TEXT,file_path BLOB,"
    "thumb_file_key TEXT,mtime INT8,src TEXT);",
    "CREATE TABLE file_upload_task (id TEXT,file_id TEXT,status INTEGER,ctime INT8,mtime INT8,total INT8,"
    "cipher_total INT8,progress INT8,dst_path BLOB,err_msg TEXT);",
    "CREATE TABLE file_star (id TEXT,file_id TEXT,ctime INT8,mtime INT8,src TEXT);",
    "CREATE TABLE file_download_task (id TEXT,file_id TEXT,status INTEGER,ctime INT8,mtime INT8,total INT8,"
    "progress INT8,dst_path BLOB,err_msg TEXT);",
    "CREATE TABLE async_task_info (id TEXT,task_type INTEGER,status INTEGER,data JSON,atime INT8,ftime INT8,"
    "remark TEXT,try_times INTEGER);",
    "CREATE TABLE file_to_delete (id TEXT,file_id TEXT,ctime INT8);",
    "CREATE TABLE search_history (id TEXT,search_for BLOB,ctime INT8);",
    "CREATE TABLE playlist (id TEXT,file_id TEXT,ctime INT8,mtime INT8,src TEXT);",
    "CREATE TABLE file_tag (id TEXT,file_id TEXT,ctime INT8,mtime INT8,tag_name BLOB,tag_display_value BLOB,src TEXT);",
    "CREATE TABLE sync_config (url TEXT,access_key TEXT,secret_key TEXT,nonce TEXT);",
    "CREATE TABLE sync_status (name TEXT,from_mtime INT8,to_mtime INT8);",
    "CREATE TABLE user_settings (id INT8,device_id TEXT,password TEXT,lang TEXT,cache_size INTEGER,ctime INT8,"
    "mtime INT8,app_inst_id TEXT);",
};
constexpr std::size_t ALL_COLUMNS = 112;  // the column count of the fifteen tables together

// A failed query is recorded as a test failure, but the test goes on with an empty row list.
// Callers that index into the rows have to check the size first.
db::Rows rows_of(db::Executor& ex, const std::string& sql, db::DbArray args = {}) {
  auto rows = ex.query(sql, std::move(args));
  EXPECT_TRUE(rows) << (rows ? "" : rows.error().message);
  return rows ? std::move(*rows) : db::Rows{};
}

std::vector<std::string> schema_texts(db::Executor& ex) {
  std::vector<std::string> out;
  // Row order in sqlite_master follows creation, and the index entries are included. The tables
  // declare no keys or unique columns, so SQLite adds no automatic indexes, whose sql would be
  // null.
  for (auto& row : rows_of(ex, "select type, name, sql from sqlite_master order by rowid")) {
    out.push_back(*row.find("type")->get_if<std::string>() + " " + *row.find("name")->get_if<std::string>() + ": " +
                  *row.find("sql")->get_if<std::string>());
  }
  return out;
}

TEST(CatalogInit, FirstStartCreatesTheFifteenTablesInOrder) {
  TestCatalog catalog(false);
  auto recorder = std::make_shared<StatementRecorder>();
  // The recorder has to be in the chain before the start, or the set-up statements would pass
  // unseen.
  catalog.ctx().db.push_interceptor(recorder);
  ASSERT_EQ(catalog.start(), "");
  AppContext& ctx = catalog.ctx();

  EXPECT_TRUE(fs::is_regular_file(fs::path(catalog.data_dir()) / "database" / "data.db"));
  EXPECT_EQ(recorder->texts_starting("CREATE TABLE"), EXPECTED_CREATES);
  // Freshly created tables already have their columns, so no column may be added on a first start.
  EXPECT_TRUE(recorder->texts_starting("alter table").empty());

  std::vector<std::string> tables;
  for (auto& row : rows_of(ctx.db, "select sql from sqlite_master where type = 'table' order by rowid")) {
    // SQLite stores the statement without its closing semicolon, so it is put back for the
    // comparison.
    tables.push_back(*row.find("sql")->get_if<std::string>() + ";");
  }
  EXPECT_EQ(tables, EXPECTED_CREATES);
  EXPECT_GE(rows_of(ctx.db, "select name from sqlite_master where type = 'index'").size(), 30u);

  // 24 hex digits are 12 bytes and 32 are 16. regex_match requires the whole text to fit, so a
  // longer value fails too.
  const std::regex hex24("[0-9a-f]{24}"), hex32("[0-9a-f]{32}");
  EXPECT_TRUE(std::regex_match(*ctx.nonce_hex.get(), hex24));
  EXPECT_TRUE(std::regex_match(*ctx.key_material_hex.get(), hex32));
  EXPECT_EQ(*ctx.data_dir.get(), catalog.data_dir());
  EXPECT_EQ(*ctx.log_dir.get(), catalog.dir().file("local/logs"));
  // The catalog has been started but not unlocked: the database is ready while the main key is
  // missing and the column nonce is unset.
  EXPECT_TRUE(is_main_secret_key_missing(ctx));
  EXPECT_FALSE(ctx.column_nonce.is_set());
  EXPECT_TRUE(ctx.db.is_ready());
  auto chain = ctx.db.interceptors();
  // The count includes the recorder pushed before the start. The cipher interceptor has to come
  // first, with the log right behind it.
  ASSERT_EQ(chain.size(), 3u);
  EXPECT_EQ(chain[0]->name(), "orvel_depot_lib::cipher_intercept::CipherIntercept");
  EXPECT_EQ(chain[1]->name(), "orvel_depot_lib::db::LogIntercept");
}

TEST(CatalogInit, ASecondStartChangesNothingAndLogsEachFailedColumn) {
  TestCatalog first;
  auto& db = first.ctx().db;
  // Nothing in the schema refuses two rows with one id.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(db.exec("insert into file_star (id,file_id) values ('S','F')"));
  const auto schema = schema_texts(db);

  // Created after the first start, so it counts only what the second one logs.
  LogCapture logs;
  AppContext second;
  auto again = init_context(second, first.data_dir(), first.local_data_dir(), first.data_dir(), first.data_dir(),
                            first.cache_dir(), first.dir().file("local/logs"));
  ASSERT_TRUE(again) << again.error();
  // A start tries to add each column to each existing table, and the refusal for a column that is
  // already there is normal. It is logged at debug level and does not stop the set-up.
  EXPECT_EQ(logs.count("DEBUG", "ADD COLUMN fail="), ALL_COLUMNS);
  // Seven tables have a src column: settings, store_info, file_info, file_meta, file_star,
  // playlist and file_tag.
  EXPECT_EQ(logs.count("DEBUG", "ADD COLUMN fail=duplicate column name: src"), 7u);
  EXPECT_EQ(logs.count("INFO", "database pool init sqlite://" + first.data_dir() + "/database/data.db"), 1u);
  EXPECT_EQ(schema_texts(second.db), schema);
  // Both rows with the same id survive; a unique index on it could not have been built over them.
  EXPECT_EQ(rows_of(second.db, "select * from file_star").size(), 2u);
  // These values are drawn anew for each context and are not read back from the database.
  EXPECT_NE(*second.nonce_hex.get(), *first.ctx().nonce_hex.get());
  EXPECT_NE(*second.key_material_hex.get(), *first.ctx().key_material_hex.get());
}

TEST(CatalogInit, AColumnMissingFromAnOlderTableIsAdded) {
  TestCatalog catalog(false);
  const fs::path database = fs::path(catalog.data_dir()) / "database";
  fs::create_directories(database);
  {
    // The inner scope closes this connection before the catalog opens the same file.
    db::Database old;
    ASSERT_TRUE(old.connect("sqlite://" + (database / "data.db").string()));
    // An older table with 4 of the 18 columns. Creating the table again would not add the others,
    // so the set-up has to alter it.
    ASSERT_TRUE(old.exec("CREATE TABLE file_info (id TEXT,pid TEXT,name BLOB,src TEXT);"));
    ASSERT_TRUE(old.exec("insert into file_info (id,pid) values ('A','0')"));
  }
  ASSERT_EQ(catalog.start(), "");
  auto& db = catalog.ctx().db;
  bool found = false;
  for (auto& col : rows_of(db, "PRAGMA table_info(file_info)")) {
    if (*col.find("name") == db::DbValue("object_key")) {
      found = true;
      EXPECT_EQ(*col.find("type"), db::DbValue("TEXT"));
    }
  }
  EXPECT_TRUE(found);
  auto row = rows_of(db, "select * from file_info");
  ASSERT_EQ(row.size(), 1u);
  // The row from before the change stays, with null in the added column.
  EXPECT_TRUE(row[0].find("object_key")->is_null());
  EXPECT_EQ(*row[0].find("id"), db::DbValue("A"));
}

TEST(CatalogInit, ATableThatCannotBeCreatedStopsTheSetUp) {
  TestCatalog catalog(false);
  auto recorder = std::make_shared<StatementRecorder>();
  // The recorder makes the first table's statement fail, standing in for a disk error.
  recorder->refuse_prefix = "CREATE TABLE settings";
  catalog.ctx().db.push_interceptor(recorder);
  const std::string failure = catalog.start();
  EXPECT_EQ(failure, "create table settings should success: disk I/O error");
  EXPECT_EQ(init_database_error_text(failure), "init database error: create table settings should success: disk I/O error");
  // The refused statement is recorded as well, so a count of 1 shows that no further table was
  // tried.
  EXPECT_EQ(recorder->texts_starting("CREATE TABLE").size(), 1u);
  // A catalog with only part of its tables must not be opened to waiting statements.
  EXPECT_FALSE(catalog.ctx().db.is_ready());
}

TEST(CatalogInit, AFileThatIsNotADatabaseFailsTheConnectionTest) {
  TestCatalog catalog(false);
  fs::create_directories(fs::path(catalog.data_dir()) / "database");
  // The file is filled with a letter where SQLite expects its header. The damage is noticed when
  // the file is read, so the set-up must do more than open it.
  std::ofstream(fs::path(catalog.data_dir()) / "database" / "data.db") << std::string(8192, 'g');
  const std::string failure = catalog.start();
  EXPECT_NE(failure.find("connecting to the database failed (driver sqlite, sqlite://"), std::string::npos) << failure;
  EXPECT_NE(failure.find("file is not a database"), std::string::npos) << failure;

  TestCatalog blocked(false);
  // Nothing has been started here, so the parent folder is made first; then a file takes the place
  // of the data folder, and no database can be created beneath it.
  fs::create_directories(blocked.dir().path());
  std::ofstream(blocked.data_dir()) << "a file where the data folder belongs";
  EXPECT_NE(blocked.start().find("connecting to the database failed"), std::string::npos);
}

TEST(CatalogInit, AWriteProtectedDatabaseIsRefused) {
  TestCatalog made;  // creates the file and its tables
  const fs::path file = fs::path(made.data_dir()) / "database" / "data.db";
  const std::string root = made.dir().path().string();
  std::error_code ec;
  // Everything is opened to all users first, so that the unprivileged run can reach the database
  // and fails for no other reason than the file's own permissions.
  for (const auto& entry : fs::recursive_directory_iterator(made.dir().path())) {
    fs::permissions(entry.path(), fs::perms::all, ec);
  }
  fs::permissions(made.dir().path(), fs::perms::all, ec);
  // This must come after the loop, which would otherwise make the file writable again.
  fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // The superuser may write to a file whatever its permission bits say, so the check has to run
  // without those rights. Its result is 0 only if the set-up failed and the error mentions
  // readonly.
  const int code = testing::run_unprivileged([&] {
    AppContext ctx;
    auto r = init_context(ctx, made.data_dir(), root, root, root, root, root);
    return !r && r.error().find("readonly") != std::string::npos ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
}

TEST(CatalogInit, StatementsArrivingBeforeTheTablesExistWaitForThem) {
  TestCatalog catalog(false);
  // Starts out as an error, so the check below fails if the query never stores its result.
  db::DbResult<db::Rows> early = db::DbError("not run");
  std::thread command([&] { early = catalog.ctx().db.query("select count(1) as count from file_info"); });
  // Gives the thread time to issue its query while the table is still missing. It has to wait for
  // the set-up instead of failing with an unknown table.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(catalog.start(), "");
  // The join also makes the thread's result visible here before it is read.
  command.join();
  ASSERT_TRUE(early) << early.error().message;
  EXPECT_EQ(*early->front().find("count"), db::DbValue(std::int64_t{0}));
}

TEST(CatalogInit, LookupsListingsAndSyncPagesUseIndexes) {
  TestCatalog catalog;
  struct Case {
    std::string sql;
    // Looked for as a part of the plan text, so idx_file_info_pid_status also accepts an index
    // whose name goes on, such as idx_file_info_pid_status_mtime.
    std::string index;
  };
  for (const auto& c : std::vector<Case>{
           {"select * from file_info where id = ? limit 1", "idx_file_info_id"},
           {"select * from file_info where pid = ? and status=1  order by name asc limit 20 offset 0",
            "USING INDEX idx_file_info_pid"},
           {"select count(1) as count from file_info where pid = ? and status=1 ", "idx_file_info_pid_status"},
           {"select * from file_info where pid = ? and status=1  order by mtime desc limit 20 offset 40",
            "idx_file_info_pid_status_mtime"},
           {"select * from file_info where pid = ? and status=1  order by size asc limit 20 offset 0",
            "idx_file_info_pid_status_size"},
           {"select * from file_info where file_type<>0 and status=1 order by mtime desc limit 20 offset 0",
            "idx_file_info_mtime"},
           {"select * from file_info where pid = ? and name = ? limit 1", "idx_file_info_pid_name"},
           {"select * from file_info where mtime>? order by  mtime   asc limit 50", "idx_file_info_mtime"},
           {"select * from file_meta where file_id = ? limit 1", "idx_file_meta_file_id"},
           {"select * from file_upload_task where id = ?", "idx_file_upload_task_id"},
           {"select * from file_to_delete where ctime < ?", "idx_file_to_delete_ctime"},
       }) {
    SCOPED_TRACE(c.sql);
    db::DbArray args;
    for (char ch : c.sql) {
      // One value is bound for each placeholder. The statement is only planned and not run, so the
      // value does not matter.
      if (ch == '?') args.emplace_back("x");
    }
    std::string plan;
    for (auto& step : rows_of(catalog.ctx().db, "EXPLAIN QUERY PLAN " + c.sql, args)) {
      const std::string detail = *step.find("detail")->get_if<std::string>();
      // A walk along an index in its order is fine; a pass over the table itself is not.
      EXPECT_FALSE(detail.rfind("SCAN", 0) == 0 && detail.find("USING") == std::string::npos) << detail;
      plan += detail + "\n";
    }
    EXPECT_NE(plan.find(c.index), std::string::npos) << plan;
    // A temporary B-tree means that SQLite sorts the rows itself. With the right index they
    // already come in the requested order, and a page can stop after its 20 rows instead of
    // reading the whole folder.
    EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
  }
}

TEST(CatalogSchema, DeclaredTypesFollowTheTemplateValue) {
  struct Case {
    db::DbValue value;
    std::string type;
  };
  // Wraps a text in a named extension value; for these the name, not the content, decides the
  // column type.
  auto ext = [](const char* name) { return db::DbValue(db::DbExt(name, db::DbValue(""))); };
  // Integers of 32 bits give INTEGER and those of 64 bits INT8, signed or not. A text gives TEXT,
  // except that the text JSON names its own type. Extension names are matched with their case, so
  // Json gives BLOB while json, like the unknown Point, gives NULL.
  for (const auto& c : std::vector<Case>{{db::DbValue{}, "NULL"},
                                         {false, "BOOLEAN"},
                                         {std::int32_t{0}, "INTEGER"},
                                         {std::uint32_t{0}, "INTEGER"},
                                         {std::int64_t{0}, "INT8"},
                                         {std::uint64_t{0}, "INT8"},
                                         {0.0f, "DOUBLE"},
                                         {0.0, "DOUBLE"},
                                         {"", "TEXT"},
                                         {"JSON", "JSON"},
                                         {db::DbBytes{}, "BLOB"},
                                         {db::DbArray{}, "BLOB"},
                                         {db::DbMap{}, "BLOB"},
                                         {ext("Date"), "TEXT"},
                                         {ext("Time"), "TEXT"},
                                         {ext("DateTime"), "TEXT"},
                                         {ext("Uuid"), "TEXT"},
                                         {ext("Timestamp"), "INT8"},
                                         {ext("Decimal"), "NUMERIC"},
                                         {ext("Json"), "BLOB"},
                                         {ext("json"), "NULL"},
                                         {ext("Point"), "NULL"}}) {
    // The value's kind is printed as a number, which identifies the failing case together with the
    // expected type.
    SCOPED_TRACE(::testing::Message() << "kind " << static_cast<int>(c.value.kind()) << " -> " << c.type);
    EXPECT_EQ(column_type_of("c", c.value), c.type);
  }
}

}  // namespace
}  // namespace orvel_depot_lib
