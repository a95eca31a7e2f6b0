/*
 * Drives real SQL through a test catalog to check how file names are sealed on the way into SQLite
 * and opened on the way out. A name travels as a list of byte numbers: an insert seals it with the
 * main key and the catalog's fixed nonce, and certain selects open it again. The tests therefore
 * look at both sides, with stored_name showing the text SQLite holds and select_by_id showing what
 * a reader gets. The fixture unlocks the key first; tests outside the fixture start from a locked
 * context.
 */
#include "app/catalog/cipher_intercept.h"

#include <gtest/gtest.h>

#include <regex>

#include "app/catalog/key_custody.h"
#include "app/serial/rows.h"
#include "core/crypt_util.h"
#include "core/encoding.h"
#include "platform/db/query.h"
#include "platform/db/value_text.h"
#include "tests/db/log_capture.h"
#include "tests/support/catalog_fixture.h"

namespace orvel_depot_lib {
namespace {

using serial::FileInfo;
using testing::LogCapture;
using testing::TEST_COLUMN_NONCE;
using testing::TestCatalog;

// Placed in src, media_type and store_id to show that column contents do not switch sealing off.
constexpr std::string_view MARKER = "orvid_src_other_vesk";

FileInfo file_row(std::string id, std::string_view name, std::uint64_t mtime = 1) {
  FileInfo row;
  row.id = std::move(id);
  row.pid = "0";
  row.status = 1;
  row.mtime = mtime;
  row.name = Bytes(name.begin(), name.end());
  row.src = "";
  return row;
}

// The serialized row must be a map, since the get_if result is dereferenced directly.
db::DbMap value_map(const FileInfo& row) { return *serial::serialize_row_value(row).get_if<db::DbMap>(); }

// Plain and sealed names both take this number-list form in arguments and rows, so expected values
// are built the same way for either.
db::DbArray byte_list(ByteView bytes) { return *serial::bytes_to_db(bytes).get_if<db::DbArray>(); }

class CipherTest : public ::testing::Test {
 protected:
  // Must come before any insert of a name, because a write of byte values fails while the key is
  // locked.
  void SetUp() override { catalog.unlock(); }

  db::DbResult<std::uint64_t> insert(const FileInfo& row, db::StatementFlags flags = {}) {
    return db::insert_batch(db(), "file_info", {value_map(row)}, 1, flags);
  }
  // The stored text of the name column, as SQLite holds it.
  std::string stored_name(const std::string& id) {
    // The cast makes the column come back as a string, which the dereference below depends on.
    auto row = db::fetch_optional(db(), "select cast(name as text) as raw from file_info where id = ?", {id});
    EXPECT_TRUE(row && row->has_value());
    return *(*row)->find("raw")->get_if<std::string>();
  }
  std::optional<FileInfo> select_by_id(const std::string& id) {
    // The log test matches this statement text exactly, so a change here has to be repeated there.
    auto row = db::fetch_optional(db(), "select * from file_info where id = ? limit 1", {id});
    // A failed query and an absent row both give nullopt; a row that does not decode also fails
    // the test.
    if (!row || !row->has_value()) return std::nullopt;
    auto decoded = serial::deserialize_row_value<FileInfo>(db::DbValue(**row));
    EXPECT_TRUE(decoded) << (decoded ? "" : decoded.error());
    return decoded ? std::optional<FileInfo>(*decoded) : std::nullopt;
  }
  // Computes the expected sealed bytes directly from key and nonce, without going through a
  // statement. The catalog must be unlocked, because the key is dereferenced unchecked.
  Bytes sealed(std::string_view plain) {
    Bytes nonce = *base64_decode(TEST_COLUMN_NONCE);
    // The cipher takes a 12-byte nonce, so only the first 12 decoded bytes are used.
    nonce.resize(12);
    auto key = get_main_secret_key(catalog.ctx());
    return *crypt_util::encrypt_bytes(nonce, key->bytes, as_bytes(plain));
  }
  db::Database& db() { return catalog.ctx().db; }

  TestCatalog catalog;
};

TEST_F(CipherTest, NamesAreStoredAsTheTextOfTheirSealedBytesAndReadBackOpened) {
  ASSERT_TRUE(insert(file_row("A", "holiday.jpg")));
  ASSERT_TRUE(insert(file_row("B", "holiday.jpg")));
  const std::string stored = stored_name("A");
  // The pattern wants 26 numbers with a comma and a last one without, 27 in all.
  EXPECT_TRUE(std::regex_match(stored, std::regex(R"(\[(\d+,){26}\d+\])"))) << stored;  // 11 + 16 numbers
  EXPECT_EQ(stored, db::to_json(byte_list(sealed("holiday.jpg"))));
  EXPECT_EQ(stored_name("B"), stored);  // deterministic: equal names seal equally
  auto row = select_by_id("A");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->name, Bytes(as_bytes("holiday.jpg").begin(), as_bytes("holiday.jpg").end()));

  // An empty name is sealed too, so it is stored as a tag and not as an empty list.
  ASSERT_TRUE(insert(file_row("E", "")));
  const std::string tag_only = stored_name("E");
  EXPECT_EQ(std::count(tag_only.begin(), tag_only.end(), ','), 15);  // the 16 bytes of the tag alone
  EXPECT_EQ(select_by_id("E")->name, Bytes{});
}

TEST_F(CipherTest, TheSyncPushPageKeepsNamesSealed) {
  ASSERT_TRUE(insert(file_row("A", "a.txt", 5)));
  // The spacing is significant: with two spaces before mtime and three after it the names come
  // back sealed, while the single-spaced statement below returns them opened. Tidying this text
  // would break the test. The row's mtime of 5 passes the bound of 1.
  auto sealed_rows = db().query("select * from file_info where mtime>? order by  mtime   asc limit 50", {std::uint64_t{1}});
  ASSERT_TRUE(sealed_rows);
  EXPECT_EQ(*sealed_rows->front().find("name"), db::DbValue(byte_list(sealed("a.txt"))));
  auto opened_rows = db().query("select * from file_info where mtime>? order by mtime asc limit 50", {std::uint64_t{1}});
  ASSERT_TRUE(opened_rows);
  EXPECT_EQ(*opened_rows->front().find("name"), db::DbValue(byte_list(as_bytes("a.txt"))));
  // A statement beginning with an upper case SELECT also gets the sealed bytes.
  auto upper = db().query("SELECT * from file_info");
  ASSERT_TRUE(upper);
  EXPECT_EQ(*upper->front().find("name"), db::DbValue(byte_list(sealed("a.txt"))));
}

TEST_F(CipherTest, OnlyTheExplicitFlagStoresBytesAsReceived) {
  FileInfo local = file_row("L", "copy.txt");
  local.src = std::string(MARKER);
  local.media_type = std::string(MARKER);
  local.store_id = std::string(MARKER);
  ASSERT_TRUE(insert(local));
  EXPECT_EQ(stored_name("L"), db::to_json(byte_list(sealed("copy.txt"))));

  LogCapture logs;
  FileInfo pulled = file_row("P", "");
  // These bytes are already sealed: 10 for the name plus a 16-byte tag. Sealing them again would
  // store 42 numbers instead of 26.
  pulled.name = sealed("pulled.txt");
  pulled.src = std::string(MARKER);
  ASSERT_TRUE(insert(pulled, {.store_as_received = true}));
  EXPECT_EQ(stored_name("P"), db::to_json(byte_list(sealed("pulled.txt"))));
  EXPECT_EQ(logs.count("DEBUG", "skip sql insert into file_info"), 1u);
  // The flag affects the write alone; reading the row still opens the name.
  EXPECT_EQ(select_by_id("P")->name, Bytes(as_bytes("pulled.txt").begin(), as_bytes("pulled.txt").end()));
}

TEST_F(CipherTest, NameLookupsCompareSealedWithSealed) {
  ASSERT_TRUE(insert(file_row("A", "same.txt")));
  // The caller passes the plain name and it is sealed before the comparison. This finds the row
  // only because equal names seal to equal bytes.
  auto found = db::fetch_optional(db(), "select * from file_info where pid = ? and name = ? limit 1",
                                  {"0", byte_list(as_bytes("same.txt"))});
  ASSERT_TRUE(found);
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ(*(*found)->find("id"), db::DbValue("A"));
}

TEST_F(CipherTest, StoredValuesThatDoNotOpenComeBackAsStored) {
  LogCapture logs;
  FileInfo broken = file_row("X", "");
  // Three bytes are shorter than the 16-byte tag, so they can't open under any key. The flag is
  // needed to get them stored unsealed.
  broken.name = Bytes{1, 2, 3};
  ASSERT_TRUE(insert(broken, {.store_as_received = true}));
  EXPECT_EQ(select_by_id("X")->name, (Bytes{1, 2, 3}));
  EXPECT_EQ(logs.count("ERROR", "decrypt bytes failed error.crypt.decrypt"), 1u);
}

TEST_F(CipherTest, WritesOfListsThatAreNotBytesFail) {
  auto r = db().exec("insert into file_info (id,name) values (?,?)", {"N", db::DbArray{db::DbValue("x")}});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("byte values cannot be sealed"), std::string::npos);
  // 300 does not fit in a byte, so a list of numbers is refused as well when one is out of range.
  auto big = db().exec("insert into file_info (id,name) values (?,?)", {"N", db::DbArray{db::DbValue(300u)}});
  EXPECT_FALSE(big);
  EXPECT_TRUE(db().query("select * from file_info")->empty());
}

TEST_F(CipherTest, LogsCarryStatementsButNeverTheNames) {
  LogCapture logs;
  ASSERT_TRUE(insert(file_row("A", "secret-name.txt")));
  ASSERT_TRUE(select_by_id("A"));
  // The name's argument is replaced by its length, 15 bytes for secret-name.txt, while the other
  // arguments are logged in full.
  EXPECT_EQ(logs.count("DEBUG", "insert into file_info (id,pid,status,mtime,name,src) VALUES (?,?,?,?,?,?)| args json "
                                "[\"A\",\"0\",1,1,\"<redacted 15 bytes>\",\"\"]"),
            1u);
  EXPECT_EQ(logs.count("DEBUG", "query sql: select * from file_info where id = ? limit 1"), 1u);
  EXPECT_EQ(logs.count_exact("DEBUG", "args json [\"A\"]"), 1u);
  // The number-list form would reveal the name just as well, so it must be absent too.
  EXPECT_FALSE(logs.contains(db::to_json(byte_list(as_bytes("secret-name.txt")))));
}

TEST(CipherLocked, WritesOfByteValuesFailAndReadsPassStoredValues) {
  TestCatalog catalog;
  auto& db = catalog.ctx().db;
  // Without a key the insert fails outright and leaves no row, so a plain name is not stored by
  // accident.
  auto r = db::insert_batch(db, "file_info", {value_map(file_row("A", "plain.txt"))}, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "byte values cannot be sealed: the main key is locked");
  EXPECT_TRUE(db.query("select * from file_info")->empty());
  // Writes without byte values and every read go through.
  ASSERT_TRUE(db.exec("insert into file_star (id,file_id) values ('S','F')"));
  ASSERT_TRUE(db::insert_batch(db, "file_info", {value_map(file_row("P", "pulled"))}, 1, {.store_as_received = true}));
  auto rows = db.query("select * from file_info");
  ASSERT_TRUE(rows);
  // The stored bytes were never sealed and no key is present, so the read returns them unchanged.
  EXPECT_EQ(*rows->front().find("name"), db::DbValue(byte_list(as_bytes("pulled"))));
}

TEST(CipherIntercept, NamesItself) {
  AppContext ctx;
  cipher_intercept::CipherIntercept cipher(ctx);
  EXPECT_EQ(cipher.name(), "orvel_depot_lib::cipher_intercept::CipherIntercept");
  EXPECT_EQ(cipher.name().size(), 50u);
  EXPECT_EQ(cipher_intercept::CipherIntercept::DEBUG_FORM, "CipherIntercept");
}

TEST(CatalogValues, TextWhereANumberBelongsIsAClearDecodeError) {
  TestCatalog catalog;
  auto& db = catalog.ctx().db;
  // SQLite keeps text that does not convert to a number, so the insert succeeds and the mismatch
  // surfaces when the row is decoded.
  ASSERT_TRUE(db.exec("insert into file_info (id,status,size) values ('T','one','big')"));
  auto row = db::fetch_optional(db, "select * from file_info where id = ? limit 1", {"T"});
  ASSERT_TRUE(row && row->has_value());
  auto decoded = serial::deserialize_row_value<FileInfo>(db::DbValue(**row));
  ASSERT_FALSE(decoded);
  EXPECT_FALSE(decoded.error().empty());
}

}  // namespace
}  // namespace orvel_depot_lib
