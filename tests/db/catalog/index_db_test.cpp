/*
 * Exercises the LMDB name index, which holds two relations: parent id and sealed name to entry id
 * and status, and entry id to sealed name and parent id. Tests change it with the add, move and
 * rename calls, then read the tables directly through lookup, with entry_of and name_of decoding
 * the values. Both relations are written in one transaction, so a failure leaves neither behind.
 * The store must be open and the key unlocked before anything can be indexed.
 */
#include "app/catalog/index_db.h"

#include <gtest/gtest.h>
#include <lmdb.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "app/catalog/column_cipher.h"
#include "app/catalog/context.h"
#include "core/encoding.h"
#include "tests/db/unprivileged.h"
#include "tests/support/catalog_fixture.h"
#include "tests/support/temp_dir.h"

namespace orvel_depot_lib::index_db {
namespace {

using orvel_depot_lib::testing::TempDir;

// An unlocked catalog context with its name index in the data folder.
class IndexDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Opening the store works without the key, but sealing the names for its entries does not.
    catalog.unlock();
    ASSERT_TRUE(open_index_db(ctx, catalog.data_dir()));
  }

  // The name as the index holds it.
  std::string sealed(std::string_view name) {
    auto text = index_name(ctx, name);
    EXPECT_TRUE(text);
    return text ? *text : std::string();
  }
  std::string index_file() const { return catalog.data_dir() + "/index.db"; }

  // The stored value under `key` in `table`, or none.
  std::optional<Bytes> lookup(std::string_view table, const std::string& key) {
    MDB_env* env = ctx.index_db.get()->env();
    MDB_txn* txn = nullptr;
    // A read-only transaction sees the last committed state, so lookup shows only what an
    // operation really stored.
    if (mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn) != MDB_SUCCESS) return std::nullopt;
    std::optional<Bytes> out;
    MDB_dbi dbi;
    // Without the create flag a missing table is an error, which ends up as none here.
    if (mdb_dbi_open(txn, std::string(table).c_str(), 0, &dbi) == MDB_SUCCESS) {
      // MDB_val has no const form; LMDB does not write through the key pointer.
      MDB_val k{key.size(), const_cast<char*>(key.data())}, v;
      if (mdb_get(txn, dbi, &k, &v) == MDB_SUCCESS) {
        const auto* p = static_cast<const std::uint8_t*>(v.mv_data);
        // The value points into LMDB's mapped memory and is valid only until the transaction ends,
        // so it is copied before the abort.
        out = Bytes(p, p + v.mv_size);
      }
    }
    mdb_txn_abort(txn);
    return out;
  }
  std::optional<std::pair<std::string, std::uint8_t>> entry_of(std::string_view pid, std::string_view name) {
    // 511 is LMDB's default key size limit; name_key shortens anything longer.
    auto v = lookup(FILE_NAME_MAP_ID, name_key(pid, sealed(name), 511));
    return v ? decode_id_status(*v) : std::nullopt;
  }
  std::optional<std::pair<std::string, std::string>> name_of(const std::string& id) {
    auto v = lookup(FILE_ID_MAP_NAME, id);
    return v ? decode_name_pid(*v) : std::nullopt;
  }

  orvel_depot_lib::testing::TestCatalog catalog;
  // Bound from catalog, so it must stay declared after it.
  AppContext& ctx = catalog.ctx();
};

TEST_F(IndexDbTest, AddRecordsBothRelationsAndReplacesASameNamedEntry) {
  // The colon in the name cannot be mistaken for the one that follows the parent id in the key,
  // because the name is sealed to hex first.
  ASSERT_TRUE(index_add_file(ctx, "0", "ID1", "a:b.txt", 0));
  EXPECT_EQ(entry_of("0", "a:b.txt"), (std::pair<std::string, std::uint8_t>{"ID1", 0}));
  EXPECT_EQ(name_of("ID1"), (std::pair<std::string, std::string>{sealed("a:b.txt"), "0"}));
  EXPECT_TRUE(std::filesystem::is_regular_file(index_file()));

  ASSERT_TRUE(index_add_file(ctx, "0", "ID2", "a:b.txt", 3));
  EXPECT_EQ(entry_of("0", "a:b.txt"), (std::pair<std::string, std::uint8_t>{"ID2", 3}));
  // ID2 took over the name key, but the id relation is keyed by id, so the entry for ID1 remains.
  EXPECT_TRUE(name_of("ID1"));
  EXPECT_TRUE(name_of("ID2"));
}

TEST_F(IndexDbTest, MoveAndRenameRewriteTheNameKeyWithStatusDone) {
  // Moving an entry that was never indexed (a copy) writes the new key and the id entry.
  ASSERT_TRUE(index_move_file(ctx, "COPY", "P1", "P2", "c.txt"));
  EXPECT_EQ(entry_of("P2", "c.txt"), (std::pair<std::string, std::uint8_t>{"COPY", 1}));

  ASSERT_TRUE(index_add_file(ctx, "P1", "ID", "old.txt", 0));
  ASSERT_TRUE(index_move_file(ctx, "ID", "P1", "P2", "old.txt"));
  EXPECT_FALSE(entry_of("P1", "old.txt"));
  ASSERT_TRUE(index_rename_file(ctx, "ID", "P2", "old.txt", "new.txt"));
  EXPECT_FALSE(entry_of("P2", "old.txt"));
  // The entry was added with status 0; moving and renaming leave it at 1.
  EXPECT_EQ(entry_of("P2", "new.txt"), (std::pair<std::string, std::uint8_t>{"ID", 1}));
  EXPECT_EQ(name_of("ID"), (std::pair<std::string, std::string>{sealed("new.txt"), "P2"}));
}

TEST_F(IndexDbTest, AFailingStepStoresNothingOfTheOperation) {
  // LMDB refuses an empty key: the id entry fails after the name key was written in the same transaction.
  auto r = index_add_file(ctx, "P", "", "lost.txt", 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppErrorKind::IndexDBStoraegError);
  ASSERT_NE(r.error().source(), nullptr);
  // The name key had been written before the failure, so its absence shows that the transaction
  // was rolled back.
  EXPECT_FALSE(entry_of("P", "lost.txt"));
}

TEST_F(IndexDbTest, NamesBeyondTheKeyLimitAreStillIndexed) {
  std::string long_name;
  // Sealing adds 16 bytes and hex doubles the result, so 765 bytes become 1562 characters, far
  // over the 511 limit.
  for (int i = 0; i < 255; ++i) long_name += "\xe6\x96\x87";  // 255 CJK characters, 765 bytes
  ASSERT_TRUE(index_add_file(ctx, "01HZZZZZZZZZZZZZZZZZZZZZZZ", "ID", long_name, 0));
  const std::string key = name_key("01HZZZZZZZZZZZZZZZZZZZZZZZ", sealed(long_name), 511);
  EXPECT_LE(key.size(), 511u);
  // The parent id stays readable in the key and only the name part is replaced by a hash.
  EXPECT_EQ(key.rfind("01HZZZZZZZZZZZZZZZZZZZZZZZ:#sha256:", 0), 0u);
  EXPECT_TRUE(lookup(FILE_NAME_MAP_ID, key));
  // The id relation holds the name as a value, where the key limit does not apply, so it is kept
  // in full.
  EXPECT_EQ(name_of("ID")->first, sealed(long_name));
  ASSERT_TRUE(index_rename_file(ctx, "ID", "01HZZZZZZZZZZZZZZZZZZZZZZZ", long_name, "short"));
  // Rename has to derive the same shortened key from the old name, or the old entry would be left
  // behind.
  EXPECT_FALSE(lookup(FILE_NAME_MAP_ID, key));
}

TEST_F(IndexDbTest, ConcurrentWritersAllLand) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // Thread and counter make 200 distinct ids and names, so no writer replaces another's
        // entry and each must be found afterwards.
        const std::string id = "T" + std::to_string(t) + "_" + std::to_string(i);
        EXPECT_TRUE(index_add_file(ctx, "0", id, id + ".txt", 0));
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) {
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(name_of("T" + std::to_string(t) + "_" + std::to_string(i)));
  }
}

// Names are kept as the catalog seals them: lowercase hex of the column cipher's sealed bytes, equal
// for equal names, and no part of a name readable in the file.
TEST_F(IndexDbTest, NamesAreStoredSealedAsTheCatalogSealsThem) {
  const std::string name = "Medical report.pdf";
  ASSERT_TRUE(index_add_file(ctx, "0", "ID1", name, 0));
  ASSERT_TRUE(index_add_file(ctx, "P", "ID2", "Tax return 2025.xlsx", 0));
  ASSERT_TRUE(index_rename_file(ctx, "ID2", "P", "Tax return 2025.xlsx", "Tax return 2026.xlsx"));

  const std::string form = sealed(name);
  EXPECT_EQ(form, sealed(name));
  // Decoding and encoding again gives the same text only if it was lowercase hex already.
  EXPECT_EQ(form, hex_encode(*hex_decode(form)));  // lowercase hex
  auto cipher = column_cipher::make_column_cipher(ctx);
  ASSERT_TRUE(cipher);
  Bytes opened;
  // Opens the indexed form with the catalog's own column cipher, which ties the two stores to one
  // key and nonce.
  ASSERT_TRUE(cipher->key.open_into(cipher->nonce, *hex_decode(form), opened));
  EXPECT_EQ(as_text(opened), name);
  EXPECT_EQ(name_of("ID1"), (std::pair<std::string, std::string>{form, "0"}));
  EXPECT_TRUE(lookup(FILE_NAME_MAP_ID, "0:" + form));

  // What `strings` would show of the file (a commit has written its pages there): no four characters
  // of any name.
  std::ifstream in(index_file(), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(bytes.empty());
  // The name that was renamed away is searched for too, since replaced data can linger in LMDB's
  // freed pages.
  for (const std::string plain :
       {name, std::string("Tax return 2025.xlsx"), std::string("Tax return 2026.xlsx")}) {
    // Slides a four-character window over the name, 15 windows for the 18 characters of the first
    // one. Adding to i instead of subtracting from the size avoids unsigned wraparound on short
    // names.
    for (std::size_t i = 0; i + 4 <= plain.size(); ++i) {
      EXPECT_EQ(bytes.find(plain.substr(i, 4)), std::string::npos) << plain.substr(i, 4);
    }
  }
}

TEST(IndexDbLocked, NothingIsIndexedWhileTheKeyIsLocked) {
  orvel_depot_lib::testing::TestCatalog catalog;
  AppContext& ctx = catalog.ctx();
  ASSERT_TRUE(open_index_db(ctx, catalog.data_dir()));
  // All three calls run before the loop starts; each must report the locked key, though the store
  // is open.
  for (auto r : {index_add_file(ctx, "0", "ID", "x.txt", 0), index_move_file(ctx, "ID", "0", "P", "x.txt"),
                 index_rename_file(ctx, "ID", "0", "x.txt", "y.txt")}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), AppErrorKind::KeyDecryptError);
  }
  EXPECT_FALSE(index_name(ctx, "x.txt"));
}

TEST_F(IndexDbTest, ASecondOpenFailsAndLeavesTheFirstStoreInUse) {
  auto again = open_index_db(ctx, catalog.data_dir());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), AppErrorKind::IndexDBInitFailed);
  // The refused second open must not have closed or replaced the store already held by the
  // context.
  EXPECT_TRUE(index_add_file(ctx, "0", "ID", "still.txt", 0));
}

TEST(IndexDbOpen, UnusableFilesAndMissingStoresFailInAnOrderlyWay) {
  TempDir dir;
  {
    // The inner scope closes the stream, so the garbage is on disk before the open below reads it.
    std::ofstream garbage(dir.file("index.db"), std::ios::binary);
    garbage << std::string(16384, '\x5a');
  }
  AppContext ctx;
  auto r = open_index_db(ctx, dir.path().string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppErrorKind::IndexDBInitFailed);
  EXPECT_EQ(init_index_database_error_text(r.error()), "init index database error: error.indexdb.init");
  EXPECT_FALSE(ctx.index_db.is_set());

  // This context is locked as well, yet the error names the store: a missing store is reported
  // ahead of a missing key.
  auto unopened = index_add_file(ctx, "0", "ID", "x", 0);
  ASSERT_FALSE(unopened);
  EXPECT_EQ(unopened.error().kind(), AppErrorKind::IndexDBInitFailed);
}

TEST(IndexDbOpen, AWriteProtectedFileIsRefused) {
  TempDir dir;
  {
    // Creates a valid index first, so that the later refusal comes from the permissions and not
    // from the contents.
    AppContext ctx;
    ASSERT_TRUE(open_index_db(ctx, dir.path().string()));
  }
  namespace fs = std::filesystem;
  fs::permissions(dir.path(), fs::perms::all);
  fs::permissions(dir.path() / "index.db", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // The lock file stays writable, which leaves the read-only data file as the reason for the
  // failure.
  fs::permissions(dir.path() / "index.db-lock", fs::perms::all);
  // Root ignores permission bits, so the open runs unprivileged; exit code 0 means it was refused
  // with the expected error.
  const int code = orvel_depot_lib::testing::run_unprivileged([&] {
    AppContext ctx;
    auto r = open_index_db(ctx, dir.path().string());
    return !r && r.error().kind() == AppErrorKind::IndexDBInitFailed ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace orvel_depot_lib::index_db
