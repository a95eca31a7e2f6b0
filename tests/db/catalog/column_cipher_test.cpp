// The context's column cipher cache: keyed once per unlock, remembering the names it opened, and
// holding neither a keyed cipher nor an opened name once the key cells are reset.
#include "app/catalog/column_cipher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/catalog/key_custody.h"
#include "app/gfile/tables/file_info_table.h"
#include "app/gfile/tables/sql_tail.h"
#include "tests/support/catalog_fixture.h"

namespace orvel_depot_lib::test {
namespace {

using gfile::FileInfoTable;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string insert_named(AppContext& ctx, std::string_view name) {
  auto row = gfile::new_file_info("P", 106, true, 0, 0, 0, 1, "S", bytes_of(name), "jpg");
  EXPECT_TRUE(row);
  if (!row) return "";
  row->status = 1;
  EXPECT_TRUE(FileInfoTable::insert(ctx.db, *row));
  return *row->id;
}

// The names of folder P in name order, as the listing gives them.
std::vector<std::string> listed_names(AppContext& ctx) {
  const db::PageRequest page{1, 50};
  auto rows = FileInfoTable::select_page_by_pid(ctx.db, page, "P", gfile::SqlTail::name_page(false, page));
  EXPECT_TRUE(rows);
  std::vector<std::string> names;
  if (rows) {
    for (const auto& r : rows->records) names.push_back(gfile::name_string(r));
  }
  return names;
}

std::size_t matches(AppContext& ctx, std::string_view key_word) {
  auto page = FileInfoTable::select_page_by_name(ctx.db, {1, 50}, key_word);
  EXPECT_TRUE(page);
  return page ? page->records.size() : 0;
}

TEST(ColumnCipherCache, AKeyResetWipesTheCipherAndEveryOpenedNameAtOnce) {
  orvel_depot_lib::testing::TestCatalog catalog;
  AppContext& ctx = catalog.ctx();
  const auto& cache = *ctx.column_cipher;
  catalog.unlock("the first password");
  insert_named(ctx, "secret-b.txt");
  insert_named(ctx, "secret-a.txt");
  EXPECT_EQ(listed_names(ctx), (std::vector<std::string>{"secret-a.txt", "secret-b.txt"}));
  EXPECT_TRUE(cache.holds_cipher());
  EXPECT_EQ(cache.remembered(), 2u);

  reset_key_cells(ctx);  // no statement runs after it: the wipe itself must leave nothing behind
  EXPECT_FALSE(cache.holds_cipher());
  EXPECT_EQ(cache.remembered(), 0u);
  EXPECT_EQ(matches(ctx, "secret"), 0u);  // locked: nothing opens, from memory or otherwise
  EXPECT_FALSE(cache.holds_cipher());

  // Under another key the old rows do not open, so no name remembered from the first key may answer.
  catalog.unlock("the second password");
  EXPECT_EQ(matches(ctx, "secret"), 0u);
  insert_named(ctx, "secret-c.txt");
  EXPECT_EQ(matches(ctx, "secret"), 1u);
}

TEST(ColumnCipherCache, ARenamedEntryListsUnderItsNewName) {
  orvel_depot_lib::testing::TestCatalog catalog;
  AppContext& ctx = catalog.ctx();
  catalog.unlock();
  const std::string a = insert_named(ctx, "a.txt");
  insert_named(ctx, "m.txt");
  EXPECT_EQ(listed_names(ctx), (std::vector<std::string>{"a.txt", "m.txt"}));
  ASSERT_TRUE(FileInfoTable::update_name(ctx.db, bytes_of("z.txt"), 2, a));
  EXPECT_EQ(listed_names(ctx), (std::vector<std::string>{"m.txt", "z.txt"}));
  EXPECT_EQ(matches(ctx, "a.txt"), 0u);
}

TEST(ColumnCipherCache, ANameOpenedUnderAnOlderKeyIsNotRemembered) {
  orvel_depot_lib::testing::TestCatalog catalog;
  AppContext& ctx = catalog.ctx();
  const auto& cache = *ctx.column_cipher;
  catalog.unlock("the first password");
  auto old_cipher = cache.get();
  ASSERT_TRUE(old_cipher);
  reset_key_cells(ctx);
  catalog.unlock("the second password");
  auto new_cipher = cache.get();
  ASSERT_TRUE(new_cipher);

  // A statement that began under the first key finishes after the reset.
  cache.remember(**old_cipher, "[1,2,3]", bytes_of("old name"));
  std::string opened;
  EXPECT_FALSE(cache.recall(**new_cipher, "[1,2,3]", opened));
  EXPECT_FALSE(cache.recall(**old_cipher, "[1,2,3]", opened));
  EXPECT_EQ(cache.remembered(), 0u);
}

TEST(ColumnCipherCache, RemembersABoundedNumberOfNames) {
  orvel_depot_lib::testing::TestCatalog catalog;
  catalog.unlock();
  const auto& cache = *catalog.ctx().column_cipher;
  auto cipher = cache.get();
  ASSERT_TRUE(cipher);
  const std::size_t offered = column_cipher::OPENED_NAMES_LIMIT + 1000;
  for (std::size_t i = 0; i < offered; ++i) {
    cache.remember(**cipher, "[" + std::to_string(i) + "]", bytes_of("n" + std::to_string(i)));
  }
  EXPECT_LE(cache.remembered(), column_cipher::OPENED_NAMES_LIMIT);
  EXPECT_GT(cache.remembered(), 0u);
  std::string opened;
  ASSERT_TRUE(cache.recall(**cipher, "[" + std::to_string(offered - 1) + "]", opened));  // the newest stays
  EXPECT_EQ(opened, "n" + std::to_string(offered - 1));
}

}  // namespace
}  // namespace orvel_depot_lib::test
