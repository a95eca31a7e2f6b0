// What the catalog keeps secret beyond its sealed columns: addresses with credentials and search words
// stay out of the statement log, and a key reset leaves no cipher keyed from the old key behind.
#include <gtest/gtest.h>

#include <string>

#include "app/catalog/column_cipher.h"
#include "app/catalog/key_custody.h"
#include "app/gfile/tables/file_info_table.h"
#include "app/settings/tables/sync_config_table.h"
#include "platform/db/value_text.h"
#include "tests/store/store_fixture.h"
#include "tests/support/catalog_fixture.h"

namespace orvel_depot_lib::test {
namespace {

using gfile::FileInfoTable;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A byte column as stored: a list of small unsigned numbers.
Bytes stored_bytes(const db::DbValue& value) {
  Bytes out;
  if (const auto* list = value.get_if<db::DbArray>()) {
    for (const auto& element : *list) {
      if (const auto* u = element.get_if<std::uint32_t>()) out.push_back(static_cast<std::uint8_t>(*u));
      if (const auto* u64 = element.get_if<std::uint64_t>()) out.push_back(static_cast<std::uint8_t>(*u64));
    }
  }
  return out;
}

Result<std::uint64_t> insert_named(AppContext& ctx, std::string_view name) {
  auto row = gfile::new_file_info("P", 106, true, 0, 0, 0, 1, "S", bytes_of(name), "jpg");
  if (!row) return row.error();
  row->status = 1;  // listed, not in the trash
  return FileInfoTable::insert(ctx.db, *row);
}

std::uint64_t matches(AppContext& ctx, std::string_view key_word) {
  auto page = FileInfoTable::select_page_by_name(ctx.db, {1, 50}, key_word);
  EXPECT_TRUE(page) << page.error().debug();
  return page ? page->records.size() : 0;
}

TEST(CatalogSecrets, SyncAddressesAndSearchWordsStayOutOfTheStatementLog) {
  LogCapture logs;
  orvel_depot_lib::testing::TestCatalog catalog;
  catalog.unlock();
  AppContext& ctx = catalog.ctx();
  const std::string url = "https://sync-user:sync-pass-4711@sync.example:8443/api/sync";
  ASSERT_TRUE(settings::SyncConfigTable::insert(ctx.db, serial::SyncConfig{.url = url, .access_key = "a", .secret_key = "b"}));
  auto stored = settings::SyncConfigTable::select_sync_config(ctx.db);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 1u);
  EXPECT_EQ(stored->front().url, url);  // bound as given

  ASSERT_TRUE(insert_named(ctx, "tax-return-secretword.pdf"));
  EXPECT_EQ(matches(ctx, "secretword"), 1u);

  const std::string text = logs.text();
  ASSERT_NE(text.find("insert into sync_config"), std::string::npos);  // the statement log did run
  for (const std::string secret : {"sync-pass-4711", "sync-user", "secretword"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
}

TEST(CatalogSecrets, AKeyResetDropsEveryKeyedCipher) {
  orvel_depot_lib::testing::TestCatalog catalog;
  AppContext& ctx = catalog.ctx();
  catalog.unlock("the first password");
  ASSERT_TRUE(insert_named(ctx, "before.txt"));
  EXPECT_EQ(matches(ctx, "before"), 1u);  // both caches are keyed now

  reset_key_cells(ctx);
  EXPECT_FALSE(insert_named(ctx, "while-locked.txt"));  // nothing is sealed while locked
  EXPECT_EQ(matches(ctx, "before"), 0u);                 // nor opened

  catalog.unlock("the second password");
  ASSERT_TRUE(insert_named(ctx, "after.txt"));
  auto rows = ctx.db.query("SELECT name FROM file_info WHERE status = 1", {});
  ASSERT_TRUE(rows);
  auto cipher = column_cipher::make_column_cipher(ctx);  // keyed from the second password alone
  ASSERT_TRUE(cipher);
  int opened = 0;
  for (const auto& row : *rows) {
    const Bytes sealed = stored_bytes(row.entries().front().second);
    ASSERT_FALSE(sealed.empty());
    Bytes plain;
    if (cipher->key.open_into(cipher->nonce, sealed, plain)) {
      EXPECT_EQ(plain, bytes_of("after.txt"));
      ++opened;
    }
  }
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(matches(ctx, "after"), 1u);
}

}  // namespace
}  // namespace orvel_depot_lib::test
