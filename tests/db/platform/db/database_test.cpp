/*
 * Exercises the SQLite layer, mostly on real files in a temporary folder, from connection settings
 * and value conversion to paging, transactions and the readiness gate. The fixture opens a
 * Database for the test; statements go through exec and query, or through fetch_optional,
 * insert_batch and fetch_page, which take the handle and report errors in the same way.
 * Interceptors pushed on the handle see a statement before and after it runs, and some tests use
 * them to learn which SQL was sent. Others open a second handle on the same file, or delete or
 * replace the file, to check how a handle copes with changes made from outside.
 */
#include "platform/db/database.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "platform/db/log_intercept.h"
#include "platform/db/query.h"
#include "platform/db/value_text.h"
#include "tests/db/log_capture.h"
#include "tests/db/statement_recorder.h"
#include "tests/support/temp_dir.h"

namespace orvel_depot_lib::db {
namespace {

using orvel_depot_lib::testing::TempDir;

class DatabaseTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so the tests can count on a
  // connected handle.
  void SetUp() override { ASSERT_TRUE(db.connect("sqlite://" + dir.file("data.db"))); }

  // Gives the first column of the first row, or a null value when the query fails or finds no row.
  // It uses EXPECT because the ASSERT macros work only in functions that return void; a failed
  // query still fails the test.
  DbValue scalar(const std::string& sql) {
    auto rows = db.query(sql);
    EXPECT_TRUE(rows) << (rows ? "" : rows.error().message);
    if (!rows || rows->empty()) return {};
    return rows->front().entries().front().second;
  }

  // Declared before db, so it is destroyed after it: the handle lets go of its files before the
  // folder goes away.
  TempDir dir;
  Database db;
};

// Records what it sees and can rewrite, stop or refuse.
class Probe : public Interceptor {
 public:
  // The trail is held by reference and shared between probes, so their calls land in one sequence.
  // The vector must outlive the probes' last call.
  Probe(std::string tag, std::vector<std::string>& trail) : tag_(std::move(tag)), trail_(trail) {}
  std::string_view name() const override { return tag_; }
  // Notes the call before deciding, so a refusal leaves its trail entry too. An error refuses the
  // statement, false ends the chain here and true hands over to the next interceptor.
  DbResult<bool> before(const StatementContext&, std::string& sql, DbArray& args) override {
    trail_.push_back("before " + tag_);
    if (refuse) return DbError("refused by " + tag_);
    if (rewrite) {
      // Text and arguments are replaced together, because the number of arguments has to match the
      // placeholders.
      sql = "insert into t (v) values (?)";
      args = {DbValue("rewritten")};
    }
    return go_on;
  }
  bool after(const StatementContext&, const std::string& sql, const DbArray&, StatementResult& result) override {
    trail_.push_back("after " + tag_);
    seen_sql = sql;
    // Alternative 1 of the result holds the rows of a query. The second test skips a query that
    // failed, so an exec result or an error passes through unchanged.
    if (auto* rows = std::get_if<1>(&result); rows && *rows && mark_rows) {
      for (auto& row : **rows) row.insert_or_assign("marked", true);
    }
    return go_on;
  }
  // go_on is the answer of both before and after, so clearing it stops both passes at this probe.
  bool go_on = true, refuse = false, rewrite = false, mark_rows = false;
  std::string seen_sql;

 private:
  std::string tag_;
  std::vector<std::string>& trail_;
};

TEST_F(DatabaseTest, EveryConnectionGetsTheCatalogSettings) {
  EXPECT_EQ(scalar("PRAGMA journal_mode"), DbValue("wal"));
  // SQLite keeps busy_timeout, synchronous and foreign_keys per connection, so they have to be set
  // again whenever one is opened. WAL mode and the page size are stored in the file.
  EXPECT_EQ(scalar("PRAGMA busy_timeout"), DbValue(std::int64_t{5000}));
  EXPECT_EQ(scalar("PRAGMA synchronous"), DbValue(std::int64_t{2}));  // FULL
  EXPECT_EQ(scalar("PRAGMA foreign_keys"), DbValue(std::int64_t{1}));
  EXPECT_EQ(scalar("PRAGMA page_size"), DbValue(std::int64_t{4096}));
  EXPECT_EQ(scalar("PRAGMA auto_vacuum"), DbValue(std::int64_t{0}));
  EXPECT_EQ(scalar("PRAGMA locking_mode"), DbValue("normal"));
}

TEST_F(DatabaseTest, ValuesReadBackByTheColumnsDeclaredKind) {
  ASSERT_TRUE(db.exec("CREATE TABLE t (b BLOB,j JSON,s TEXT,n INT8);"));
  DbMap data;
  data.insert_or_assign("file_id", "01HXAMPLE");
  // An array of numbers stands for bytes and is stored as JSON text even in the BLOB column: 104
  // and 105 become "[104,105]".
  ASSERT_TRUE(db.exec("insert into t (b,j,s,n) values (?,?,?,?)",
                      {DbArray{DbValue(104u), DbValue(105u)}, data, "[1,2]", std::uint64_t{42}}));
  ASSERT_TRUE(db.exec("insert into t (b,j,s,n) values (?,?,?,?)", {DbArray{}, "[1,2]", "null", DbValue{}}));
  ASSERT_TRUE(db.exec("insert into t (b,j,s,n) values (?,?,?,?)", {"[1, 2]", "not json", "{\"a\":1}", "x"}));

  // A cast result has no declared column type, so these reads show the stored text as it is,
  // without the conversion by kind.
  auto raw = db.query("select cast(b as text) as b, cast(j as text) as j, typeof(b) as kind from t");
  ASSERT_TRUE(raw);
  EXPECT_EQ(*(*raw)[0].find("b"), DbValue("[104,105]"));
  EXPECT_EQ(*(*raw)[0].find("j"), DbValue(R"({"file_id":"01HXAMPLE"})"));
  EXPECT_EQ(*(*raw)[0].find("kind"), DbValue("text"));
  EXPECT_EQ(*(*raw)[1].find("b"), DbValue("[]"));

  auto rows = db.query("select * from t");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ(*(*rows)[0].find("b"), DbValue(DbArray{DbValue(104u), DbValue(105u)}));
  EXPECT_EQ(*(*rows)[0].find("j"), DbValue(data));
  EXPECT_EQ(*(*rows)[0].find("s"), DbValue("[1,2]"));  // a text column keeps its text
  EXPECT_EQ(*(*rows)[0].find("n"), DbValue(std::int64_t{42}));
  EXPECT_EQ(*(*rows)[1].find("b"), DbValue(DbArray{}));
  EXPECT_EQ(*(*rows)[1].find("j"), DbValue("[1,2]"));  // only objects are maps
  EXPECT_EQ(*(*rows)[1].find("s"), DbValue("null"));
  EXPECT_TRUE((*rows)[1].find("n")->is_null());
  // The space makes this differ from the compact form written for arrays, and it comes back as
  // text.
  EXPECT_EQ(*(*rows)[2].find("b"), DbValue("[1, 2]"));
  EXPECT_EQ(*(*rows)[2].find("j"), DbValue("not json"));
  EXPECT_EQ(*(*rows)[2].find("s"), DbValue("{\"a\":1}"));
  EXPECT_EQ(*(*rows)[2].find("n"), DbValue("x"));  // text where a number belongs is handed over as text
}

TEST_F(DatabaseTest, BadStatementsFailWithAClearError) {
  ASSERT_TRUE(db.exec("CREATE TABLE t (n INT8);"));
  struct Case {
    std::string sql;
    DbArray args;
    std::string message;
  };
  // The first value, 2^63, is 9223372036854775808, one more than a signed 64-bit integer can hold;
  // it is refused, not wrapped to a negative number.
  for (const auto& c : std::vector<Case>{
           {"insert into t (n) values (?)", {DbValue(std::uint64_t{1} << 63)}, "beyond the integer range"},
           {"insert into t (n) values (?)", {}, "expects 1 arguments, 0 given"},
           {"insert into t (n) values (1); drop table t", {}, "one statement expected"},
           {"insert into nowhere (n) values (1)", {}, "no such table: nowhere"},
           {"   ", {}, "empty statement"}}) {
    SCOPED_TRACE(c.sql);
    auto r = db.exec(c.sql, c.args);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find(c.message), std::string::npos) << r.error().message;
  }
  // Zero rows show that the two-statement text ran neither part: its insert would give a count of
  // 1, and its drop would leave no table to count.
  EXPECT_EQ(scalar("select count(1) as count from t"), DbValue(std::int64_t{0}));
}

TEST_F(DatabaseTest, InterceptorsRunInOrderAndMayRewriteStopOrRefuse) {
  ASSERT_TRUE(db.exec("CREATE TABLE t (v TEXT);"));
  std::vector<std::string> trail;
  auto first = std::make_shared<Probe>("first", trail);
  auto second = std::make_shared<Probe>("second", trail);
  db.push_interceptor(second);
  // second was pushed earlier, so only the insertion at index 0 puts first ahead of it.
  db.insert_interceptor(0, first);
  ASSERT_EQ(db.interceptors().size(), 2u);
  EXPECT_EQ(db.interceptors()[0]->name(), "first");

  first->rewrite = true;
  // The delete never reaches the database: first turns it into an insert before second sees it.
  // The row "rewritten" that this leaves in t is what the reads below find.
  ASSERT_TRUE(db.exec("delete from t"));
  // The after calls run in the same order as the before calls, not in reverse as nested wrappers
  // would.
  EXPECT_EQ(trail, (std::vector<std::string>{"before first", "before second", "after first", "after second"}));
  EXPECT_EQ(second->seen_sql, "insert into t (v) values (?)");
  first->rewrite = false;

  trail.clear();
  // Stopping ends the chain but not the statement. The query still runs and returns its row, while
  // second is neither called before nor after it and so cannot mark the row.
  first->go_on = false;
  second->mark_rows = true;
  auto rows = db.query("select v from t");
  ASSERT_TRUE(rows);
  EXPECT_EQ(trail, (std::vector<std::string>{"before first", "after first"}));
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(*rows->front().find("v"), DbValue("rewritten"));
  EXPECT_EQ(rows->front().find("marked"), nullptr);

  first->go_on = true;
  trail.clear();
  rows = db.query("select v from t");
  ASSERT_TRUE(rows);
  EXPECT_NE(rows->front().find("marked"), nullptr);

  second->refuse = true;
  auto refused = db.exec("insert into t (v) values ('x')");
  ASSERT_FALSE(refused);
  // The interceptor's error comes back as the statement's own, with its message unchanged.
  EXPECT_EQ(refused.error().message, "refused by second");
  // db outlives the local trail that the probes refer to, so they are taken off here. The count
  // below would be refused as well while second is still in place.
  db.clear_interceptors();
  // Only the rewritten row is there; the refused insert of 'x' wrote nothing.
  EXPECT_EQ(scalar("select count(1) from t"), DbValue(std::int64_t{1}));
}

TEST_F(DatabaseTest, OptionalRowReadsTellNoneOneAndTooMany) {
  ASSERT_TRUE(db.exec("CREATE TABLE t (id TEXT);"));
  // The outer result tells whether the read worked, the inner optional whether a row was found, so
  // both must be checked before the row is used.
  auto none = fetch_optional(db, "select * from t where id = ?", {"a"});
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  ASSERT_TRUE(db.exec("insert into t (id) values ('a'),('b'),('b')"));
  auto one = fetch_optional(db, "select * from t where id = ?", {"a"});
  ASSERT_TRUE(one && one->has_value());
  EXPECT_EQ(*(*one)->find("id"), DbValue("a"));
  // Two matches are an error, so a caller never gets an arbitrary one of them.
  auto many = fetch_optional(db, "select * from t where id = ?", {"b"});
  ASSERT_FALSE(many);
  EXPECT_NE(many.error().message.find("at most one row"), std::string::npos);
}

TEST_F(DatabaseTest, BatchInsertsCutIntoStatementsNamedByEachBatchsFirstRow) {
  ASSERT_TRUE(db.exec("CREATE TABLE t (id TEXT,a TEXT,b INT8);"));
  auto texts = std::make_shared<orvel_depot_lib::testing::StatementRecorder>();
  db.push_interceptor(texts);

  auto empty = insert_batch(db, "t", {}, 10);
  // An empty list is an error, found before any SQL is sent, whereas a batch size of 0 further
  // down is a success that reports 0 rows.
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "insert can not insert empty array tables!");
  EXPECT_TRUE(texts->seen().empty());

  auto row = [](std::string id, DbValue a, DbValue b) {
    DbMap m;
    m.insert_or_assign("id", std::move(id));
    m.insert_or_assign("a", std::move(a));
    m.insert_or_assign("b", std::move(b));
    return m;
  };
  // Each batch names the columns its first row sets; null values are left out of names and groups.
  std::vector<DbMap> rows{row("1", "x", std::int64_t{1}), row("2", "y", std::int64_t{2}),
                          row("3", DbValue{}, std::int64_t{3}), row("4", DbValue{}, std::int64_t{4}),
                          row("5", "v", DbValue{})};
  // Five rows cut by 2 make three statements: rows 1 and 2 set all columns, rows 3 and 4 leave out
  // a, and row 5 is alone without b. The result adds up the rows of all three.
  auto inserted = insert_batch(db, "t", rows, 2);
  ASSERT_TRUE(inserted);
  EXPECT_EQ(*inserted, 5u);
  EXPECT_EQ(texts->texts_starting(""), (std::vector<std::string>{"insert into t (id,a,b) VALUES (?,?,?),(?,?,?)",
                                                  "insert into t (id,b) VALUES (?,?),(?,?)",
                                                  "insert into t (id,a) VALUES (?,?)"}));
  auto four = fetch_optional(db, "select a, b from t where id = '4'");
  ASSERT_TRUE(four && four->has_value());
  EXPECT_TRUE((*four)->find("a")->is_null());
  EXPECT_EQ(*(*four)->find("b"), DbValue(std::int64_t{4}));

  // A batch size of 0 writes nothing and runs nothing.
  const std::size_t seen = texts->seen().size();
  auto none = insert_batch(db, "t", {row("6", "a", std::int64_t{6})}, 0);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0u);
  EXPECT_EQ(texts->seen().size(), seen);

  // Rows of one batch that set other columns than its first row are refused whole, even when their
  // counts match (their values would land in the wrong columns); earlier batches stay.
  for (const DbMap& second : {row("8", DbValue{}, std::int64_t{8}), row("8", "p", DbValue{})}) {
    auto refused = insert_batch(db, "t", {row("7", "q", std::int64_t{7}), second}, 2);
    EXPECT_FALSE(refused);
  }
  // The first batch, rows 9 and 10, sets id and a in both and is written. The second pairs row 7,
  // with three columns, with row 8, which sets only id, and is refused. No transaction spans the
  // batches, so an error does not mean that nothing was stored.
  auto partial = insert_batch(db, "t", {row("9", "r", DbValue{}), row("10", "s", DbValue{}),
                                        row("7", "q", std::int64_t{7}), row("8", DbValue{}, DbValue{})}, 2);
  EXPECT_FALSE(partial);
  for (const auto& [id, kept] :
       {std::pair{"7", false}, std::pair{"8", false}, std::pair{"9", true}, std::pair{"10", true}}) {
    auto found = fetch_optional(db, "select id from t where id = ?", {id});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->has_value(), kept) << id;
  }

  // Placeholders can stand only for values, so table and column names become part of the SQL text.
  // Names that carry further SQL must therefore be refused.
  DbMap evil;
  evil.insert_or_assign("id) values (1); --", "x");
  EXPECT_FALSE(insert_batch(db, "t", {evil}, 1));
  EXPECT_FALSE(insert_batch(db, "t; drop table t", {row("6", "a", DbValue{})}, 1));
}

TEST_F(DatabaseTest, TheStatementLogWritesEveryStatementWithoutByteValues) {
  orvel_depot_lib::testing::LogCapture logs;
  db.push_interceptor(std::make_shared<LogIntercept>(log::Level::Trace));
  ASSERT_TRUE(db.exec("CREATE TABLE t (b BLOB,s TEXT);"));
  // redacted() changes only what the log shows; the value itself reaches the table, as the read at
  // the end proves.
  ASSERT_TRUE(db.exec("insert into t (b,s) values (?,?)", {DbArray{DbValue(7u), DbValue(8u)}, db::redacted("check")}));
  // The log gives lengths in place of contents: the array of two numbers counts as 2 bytes and
  // "check" as 5.
  EXPECT_EQ(logs.count("TRACE", R"(exec: insert into t (b,s) values (?,?) | args: ["<redacted 2 bytes>","<redacted 5 bytes>"])"),
            1u);
  EXPECT_EQ(logs.count("TRACE", "rows_affected: 1"), 1u);
  EXPECT_FALSE(logs.contains("check"));
  auto stored = db.query("select s from t");
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored->front().find("s"), DbValue("check"));
}

TEST_F(DatabaseTest, EmptyBytesAreStoredAsAnEmptyBlobNotNull) {
  ASSERT_TRUE(db.exec("CREATE TABLE t (b BLOB);"));
  // DbBytes is stored as a real blob, unlike the DbArray form that becomes text. Emptiness is the
  // delicate case: SQLite binds NULL when it is given a null pointer as blob data, and it hands
  // back a null pointer when a blob of length zero is read.
  ASSERT_TRUE(db.exec("insert into t (b) values (?)", {DbValue(DbBytes{})}));
  EXPECT_EQ(scalar("select typeof(b) from t"), DbValue("blob"));
  EXPECT_EQ(scalar("select b from t"), DbValue(DbBytes{}));
  // A null would not match here, since comparing NULL with x'' is never true in SQL.
  EXPECT_EQ(scalar("select count(1) from t where b = x''"), DbValue(std::int64_t{1}));
}

// Another connection changes the table under a statement this handle has cached.
TEST_F(DatabaseTest, CachedSelectsAnswerWithTheLayoutAfterASchemaChange) {
  Database other;
  ASSERT_TRUE(other.connect("sqlite://" + dir.file("data.db")));
  ASSERT_TRUE(db.exec("CREATE TABLE t (a TEXT, b TEXT);"));
  ASSERT_TRUE(db.exec("insert into t (a, b) values ('A', 'B')"));
  // Returns names and values in column order, so a value that lands under a neighbour's name shows
  // up in the comparison.
  const auto columns = [&] {
    auto rows = db.query("select * from t");
    EXPECT_TRUE(rows) << (rows ? "" : rows.error().message);
    std::vector<std::pair<std::string, DbValue>> out;
    if (!rows || rows->empty()) return out;
    for (const auto& [name, value] : rows->front().entries())
      out.emplace_back(*name.get_if<std::string>(), value);
    return out;
  };
  using Layout = std::vector<std::pair<std::string, DbValue>>;
  EXPECT_EQ(columns(), (Layout{{"a", DbValue("A")}, {"b", DbValue("B")}}));

  ASSERT_TRUE(other.exec("alter table t add column c BLOB"));
  ASSERT_TRUE(other.exec("update t set c = '[1,2]'"));
  // The select text is the same as before, so a handle that kept the old layout would still give
  // two columns. That c arrives as an array and not as text shows that its declared kind was read
  // anew too.
  EXPECT_EQ(columns(), (Layout{{"a", DbValue("A")}, {"b", DbValue("B")}, {"c", DbValue(DbArray{1u, 2u})}}));

  ASSERT_TRUE(other.exec("alter table t drop column a"));
  // Dropping a moves the other columns one place to the left. With the old names, the value of b
  // would appear under a, and the text in c would be converted by the wrong column's kind.
  EXPECT_EQ(columns(), (Layout{{"b", DbValue("B")}, {"c", DbValue(DbArray{1u, 2u})}}));
}

// The catalog file deleted while the handle is in use: nothing reports success and nothing makes a new,
// empty file in its place.
TEST_F(DatabaseTest, ADeletedFileFailsEveryUseAndIsNeverCreatedAgain) {
  ASSERT_TRUE(db.exec("CREATE TABLE t (id TEXT);"));
  auto held = db.begin();
  ASSERT_TRUE(held);
  ASSERT_TRUE(held->exec("insert into t (id) values ('in flight')"));
  {
    auto idle = db.acquire();  // a second connection, given back idle
    ASSERT_TRUE(idle);
  }
  namespace fs = std::filesystem;
  const fs::path file = dir.file("data.db");
  // WAL mode keeps recent writes in the -wal file and its index in -shm, so all three files go. On
  // POSIX systems an open connection can go on using deleted files, and its writes would then seem
  // to succeed and be lost.
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix);

  EXPECT_FALSE(held->exec("insert into t (id) values ('lost')"));
  EXPECT_FALSE(held->commit());
  // The idle connections are closed one by one, then new ones fail to open.
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(db.exec("insert into t (id) values ('lost')"));
    EXPECT_FALSE(db.begin());
    EXPECT_FALSE(db.query("select * from t"));
  }
  // An open that is allowed to create the database would have left a new, empty file here.
  EXPECT_FALSE(fs::exists(file));
}

// A replaced file is not the one the open connections hold either.
TEST_F(DatabaseTest, AReplacedFileFailsTheConnectionsOfTheOldOne) {
  ASSERT_TRUE(db.exec("CREATE TABLE t (id TEXT);"));
  namespace fs = std::filesystem;
  const fs::path file = dir.file("data.db");
  {
    // The block closes this handle before the rename. In WAL mode the table may still be in
    // fresh.db-wal until the last connection closes and moves it into the main file, and only the
    // main file is renamed.
    Database fresh;
    ASSERT_TRUE(fresh.connect("sqlite://" + dir.file("fresh.db")));
    ASSERT_TRUE(fresh.exec("CREATE TABLE t (id TEXT);"));
  }
  // The path exists before and after, so looking for the file by name is not enough to notice the
  // change; the open connection still holds the old file.
  fs::rename(dir.file("fresh.db"), file);
  EXPECT_FALSE(db.exec("insert into t (id) values ('lost')"));
  // Connections opened afterwards use the file now in place.
  EXPECT_TRUE(db.exec("insert into t (id) values ('kept')"));
  // The one row is 'kept': the failed insert reached neither this file nor a retry on a new
  // connection.
  EXPECT_EQ(scalar("select count(1) from t"), DbValue(std::int64_t{1}));
}

TEST(PageRequest, ArithmeticIsSaturatingAndReportsDefaults) {
  constexpr auto MAX = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::int64_t no, size, offset, limit, reported_no, reported_size;
  };
  // The offset is (page - 1) * size, so page 3 of 20 starts at 40, and page numbers below 1 count
  // as page 1. Sizes of 0 and below give limit 0, but only 0 is reported as the default 10, while
  // -1 is reported as it came. For MAX / 2 with size 4 the product would be about twice MAX, so
  // the offset stops at MAX and does not overflow.
  for (const auto& c : {Case{1, 20, 0, 20, 1, 20}, {3, 20, 40, 20, 3, 20}, {0, 20, 0, 20, 1, 20},
                        {-5, 20, 0, 20, 1, 20}, {2, 0, 0, 0, 2, 10}, {2, -1, 0, 0, 2, -1},
                        {MAX, MAX, MAX, MAX, MAX, MAX}, {MAX / 2, 4, MAX, 4, MAX / 2, 4}}) {
    SCOPED_TRACE(std::to_string(c.no) + "/" + std::to_string(c.size));
    PageRequest r{c.no, c.size, true};
    EXPECT_EQ(r.offset(), c.offset);
    EXPECT_EQ(r.limit(), c.limit);
    EXPECT_EQ(r.reported_page_no(), c.reported_no);
    EXPECT_EQ(r.reported_page_size(), c.reported_size);
  }
  EXPECT_EQ(saturating_sub(std::numeric_limits<std::int64_t>::min(), 1), std::numeric_limits<std::int64_t>::min());
}

TEST_F(DatabaseTest, PagedReadsCountThenFetch) {
  ASSERT_TRUE(db.exec("CREATE TABLE t (n INT8,s TEXT);"));
  for (int i = 0; i < 25; ++i) ASSERT_TRUE(db.exec("insert into t (n,s) values (?,'x')", {std::int64_t{i}}));
  // The page's limit and offset are bound as arguments by the caller; fetch_page does not add them
  // to the SQL.
  auto page_of = [&](PageRequest r) {
    return fetch_page(db, r, {"select count(1) as count from t", {}},
                      {"select * from t order by n limit ? offset ?", {r.limit(), r.offset()}});
  };
  // n runs from 0 to 24, so page 3 of 10 skips 20 rows and finds the last five, 20 to 24.
  auto page = page_of({3, 10, true});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->total, 25u);
  ASSERT_EQ(page->records.size(), 5u);
  EXPECT_EQ(*page->records.front().find("n"), DbValue(std::int64_t{20}));

  // Without counting, total stays 0 although rows come back, so do_count has to be looked at
  // before total is used.
  page = page_of({1, 10, false});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->total, 0u);
  EXPECT_EQ(page->records.size(), 10u);
  EXPECT_FALSE(page->do_count);

  // Size 0 becomes limit 0, so no rows are fetched, but the count still runs and the reported page
  // is 1 with size 10.
  page = page_of({0, 0, true});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->total, 25u);
  EXPECT_TRUE(page->records.empty());
  EXPECT_EQ(page->page_no, 1);
  EXPECT_EQ(page->page_size, 10);

  // A count that is not exactly one non-negative integer gives a total of 0; the page still comes.
  struct Count {
    const char* sql;
    std::uint64_t total;
  };
  // The value's kind decides, not what it could be converted to: '12' is text and 2.0 is a real,
  // so both give 0. The grouped query returns no row, the one with n in (3,4) returns two, and "7,
  // 8" has a second column. The column's name does not matter, as "total" shows.
  for (const Count& c : {Count{"select 7 as count", 7}, {"select 0 as count", 0}, {"select s as count from t", 0},
                         {"select '12' as count", 0}, {"select -1 as count", 0}, {"select 2.0 as count", 0},
                         {"select null as count", 0}, {"select count(1) as count from t where 0 group by s", 0},
                         {"select n as count from t where n in (3,4)", 0}, {"select 7 as count, 8 as more", 0},
                         {"select 7 as total", 7}}) {
    SCOPED_TRACE(c.sql);
    auto counted = fetch_page(db, {1, 10, true}, {c.sql, {}}, {"select * from t", {}});
    ASSERT_TRUE(counted) << counted.error().message;
    EXPECT_EQ(counted->total, c.total);
    EXPECT_EQ(counted->records.size(), 25u);
  }
}

TEST_F(DatabaseTest, AQueryMayKeepOnlyTheColumnsItNames) {
  ASSERT_TRUE(db.exec("CREATE TABLE a (id TEXT,b BLOB);"));
  ASSERT_TRUE(db.exec("CREATE TABLE c (id TEXT,a_id TEXT,n INT8);"));
  ASSERT_TRUE(db.exec("insert into a (id,b) values ('a1','[1,2,3]')"));
  ASSERT_TRUE(db.exec("insert into c (id,a_id,n) values ('c1','a1',5),('c2','gone',6)"));
  const std::string sql = "select a.id,a.b,c.* from c left join a on c.a_id=a.id order by c.n";
  // "absent" matches no column of the result and is simply ignored; it adds no entry to the rows.
  static constexpr std::string_view ONLY[] = {"id", "n", "absent"};
  auto rows = db.query(sql, {}, StatementFlags{.only_columns = ONLY});
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_EQ(rows->size(), 2u);
  // Both "id" columns are kept and the later one wins, as in a whole row; the rest is left out.
  for (const auto& [row, id, n] : {std::tuple{&(*rows)[0], "c1", 5}, {&(*rows)[1], "c2", 6}}) {
    SCOPED_TRACE(id);
    ASSERT_EQ(row->size(), 2u);
    EXPECT_EQ(*row->find("id"), DbValue(id));
    EXPECT_EQ(*row->find("n"), DbValue(std::int64_t{n}));
    EXPECT_EQ(row->find("b"), nullptr);
  }

  // A paged read keeps the count whatever columns its rows keep.
  auto page = fetch_page(db, {1, 10, true}, {"select count(1) as count from c", {}}, {sql, {}},
                         StatementFlags{.only_columns = ONLY});
  ASSERT_TRUE(page);
  // ONLY does not name "count", so applying the filter to the counting query would drop its single
  // column and give a total of 0.
  EXPECT_EQ(page->total, 2u);
  EXPECT_EQ(page->records.front().size(), 2u);

  auto whole = db.query(sql);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->front().size(), 4u);  // id, b, a_id, n: the later "id" wins there too
  EXPECT_EQ(*whole->front().find("b"), DbValue(DbArray{std::uint32_t{1}, std::uint32_t{2}, std::uint32_t{3}}));
}

TEST_F(DatabaseTest, TransactionsCommitOrLeaveNothing) {
  ASSERT_TRUE(db.exec("CREATE TABLE t (id TEXT);"));
  {
    auto tx = db.begin();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->exec("insert into t (id) values ('kept')"));
    ASSERT_TRUE(tx->commit());
    // The object is still in scope but its transaction has ended, so further statements are
    // refused and cannot be stored after the commit.
    EXPECT_FALSE(tx->exec("insert into t (id) values ('late')"));
  }
  {
    auto tx = db.begin();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->exec("insert into t (id) values ('rolled')"));
    ASSERT_TRUE(tx->exec("insert into t (id) values ('back')"));
    ASSERT_TRUE(tx->rollback());
  }
  {
    auto tx = db.begin();
    ASSERT_TRUE(tx);
    // This block ends without commit or rollback, which leaves the discarding to the transaction's
    // destructor.
    ASSERT_TRUE(tx->exec("insert into t (id) values ('dropped')"));
    // Uncommitted work is not visible elsewhere and is discarded when the transaction goes away.
    EXPECT_EQ(scalar("select count(1) from t"), DbValue(std::int64_t{1}));
  }
  auto rows = db.query("select id from t");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(*rows->front().find("id"), DbValue("kept"));
}

TEST_F(DatabaseTest, CountsCommittedChangesOfTheWatchedTableOnly) {
  // The table is watched by name, so this can come before it is created.
  db.watch_changes("watched");
  ASSERT_TRUE(db.exec("create table watched (v TEXT)"));
  ASSERT_TRUE(db.exec("create table other (v TEXT)"));
  std::uint64_t seen = db.committed_changes();
  // Compares with the last count seen and then takes the new one as the base, so a call answers
  // only for the time since the previous call. The test relies on whether the count moved, never
  // on its value.
  const auto moved = [&] {
    const std::uint64_t now = db.committed_changes();
    const bool changed = now != seen;
    seen = now;
    return changed;
  };

  ASSERT_TRUE(db.exec("insert into other (v) values ('a')"));
  ASSERT_TRUE(db.query("select * from watched"));
  ASSERT_TRUE(db.exec("update watched set v = 'b' where v = 'none'"));  // no row changes
  // Neither a write to another table, nor a read, nor an update that matches no row moves the
  // count.
  EXPECT_FALSE(moved());

  // The order matters: the update needs the inserted row, and the delete looks for the 'b' that
  // the update wrote. Otherwise a step would change no row and the count would stay.
  for (const char* write : {"insert into watched (v) values ('a')", "update watched set v = 'b'",
                            "delete from watched where v = 'b'"}) {
    SCOPED_TRACE(write);
    ASSERT_TRUE(db.exec(write));
    EXPECT_TRUE(moved());
  }

  // Inside a transaction the count moves with the first change and again at the end, so a reader that
  // took its count before the commit finds it outdated afterwards.
  for (bool commit : {true, false}) {
    SCOPED_TRACE(commit);
    auto tx = db.begin();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->exec("insert into watched (v) values ('c')"));
    EXPECT_TRUE(moved());
    ASSERT_TRUE(tx->exec("insert into watched (v) values ('d')"));
    // The first insert has already moved the count for this transaction; the next move comes when
    // it ends.
    EXPECT_FALSE(moved());
    ASSERT_TRUE(commit ? tx->commit() : tx->rollback());
    // This holds for the rollback as well, so a moved count means that data should be read again,
    // not that it differs.
    EXPECT_TRUE(moved());
  }
}

TEST(DatabaseGate, ClosedHandleWaitsForReadinessWithinItsBound) {
  TempDir dir;
  Database db(Database::Gate::Closed, std::chrono::milliseconds(300));
  EXPECT_FALSE(db.exec("select 1"));  // not connected and not ready: fails after the bound
  ASSERT_TRUE(db.connect("sqlite://" + dir.file("data.db")));
  // The set-up connection is handed out while the gate is closed, so the schema can be made before
  // ordinary statements are let in.
  auto setup = db.setup_connection();
  ASSERT_TRUE(setup);
  ASSERT_TRUE(setup->exec("CREATE TABLE t (id TEXT);"));
  // Connecting alone does not open the gate: the handle is connected and the table exists, but
  // mark_ready has not been called, so the query gives up after 300 ms.
  auto late = db.query("select * from t");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message, "database is not ready");

  // The 10 seconds are far above the opener's 100 ms, so a slow machine does not turn the wait
  // into a timeout.
  Database waiting(Database::Gate::Closed, std::chrono::seconds(10));
  ASSERT_TRUE(waiting.connect("sqlite://" + dir.file("data.db")));
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    waiting.mark_ready();
  });
  auto rows = waiting.query("select * from t");
  // Joined before the result is checked, because destroying a std::thread that is still joinable
  // ends the program.
  opener.join();
  EXPECT_TRUE(rows);
}

TEST(DatabaseFiles, GarbageOrMissingFilesFailClearly) {
  TempDir dir;
  {
    // The inner block closes the stream, so the garbage is on disk before the database opens the
    // file.
    std::ofstream garbage(dir.file("data.db"), std::ios::binary);
    garbage << std::string(8192, 'x');
  }
  Database db;
  // Connecting succeeds even on garbage: the file's content is first judged when a statement runs.
  // The missing folder below likewise shows up only at exec.
  ASSERT_TRUE(db.connect("sqlite://" + dir.file("data.db")));
  auto r = db.exec("select 1");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("not a database"), std::string::npos) << r.error().message;

  Database nowhere;
  ASSERT_TRUE(nowhere.connect("sqlite://" + dir.file("missing/folder/data.db")));
  EXPECT_FALSE(nowhere.exec("select 1"));

  Database other;
  // What connect does refuse is another scheme, an address without a path, and a second call on a
  // connected handle, even for the same file.
  EXPECT_FALSE(other.connect("mysql://localhost/db"));
  EXPECT_FALSE(other.connect("sqlite://"));
  ASSERT_TRUE(other.connect("sqlite://" + dir.file("fine.db")));
  EXPECT_FALSE(other.connect("sqlite://" + dir.file("fine.db")));
}

}  // namespace
}  // namespace orvel_depot_lib::db
