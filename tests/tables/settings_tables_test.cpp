/*
 * Checks the rows and statements of the settings, user settings, store and sync configuration
 * tables. The constructors run first on a fixed clock, without a database. The fixture tests then
 * write through each table, read back through it, and compare both the rows and the recorded SQL.
 * Taking the statements empties the record, so each take just before a group of calls limits the
 * next comparison to that group.
 */
#include <gtest/gtest.h>

#include "app/settings/tables/settings_table.h"
#include "app/settings/tables/store_info_table.h"
#include "app/settings/tables/sync_config_table.h"
#include "app/settings/tables/user_settings_table.h"
#include "tests/db/log_capture.h"
#include "tests/tables/catalog_case.h"
#include "tests/tables/fixed_clock.h"

namespace orvel_depot_lib::settings {
namespace {

using namespace gfile::testing;

// A fixed instant, so that times can be compared for equality instead of by range.
constexpr std::int64_t T0 = 1'700'000'000'000;

TEST(SettingsRows, Constructors) {
  const auto clock = FixedClock::at_millis(T0);
  auto base = ok(new_settings_row(T0, "me", "AAECAwQFBgcICQoLDA0ODw", "U", "", clock));
  EXPECT_EQ(base.ctime, T0);
  EXPECT_EQ(base.mtime, T0);
  EXPECT_EQ(base.src, "");
  auto user = ok(new_user_settings_row(0, "", "cafe", "en", 512, "A", clock));
  // Both times come from one reading of the clock, so a new row never looks already changed.
  EXPECT_EQ(user.ctime, user.mtime);
  auto store = ok(new_store_info_row("S", 2, "s", "ak", "sk", "nn", "r", "b", "e", clock));
  EXPECT_EQ(store.ctime, T0);
  EXPECT_EQ(store.src, "");

  const auto before_epoch = FixedClock::at_millis(-1);
  // Each constructor hands on the clock's own error, and its source text tells this failure from
  // others.
  for (auto failure : {new_settings_row(1, "", "", "", "", before_epoch).error(),
                       new_user_settings_row(0, "", "", "", 0, "", before_epoch).error(),
                       new_store_info_row("", 0, "", "", "", "", "", "", "", before_epoch).error()}) {
    ASSERT_NE(failure.source(), nullptr);
    EXPECT_EQ(failure.source()->text, "Time went backwards");
  }
}

class SettingsTables : public CatalogCase {};

TEST_F(SettingsTables, FirstSettingsIsTheSmallestMtime) {
  EXPECT_TRUE(ok(SettingsTable::select_first_settings(db())).empty());
  EXPECT_FALSE(ok(SettingsTable::select_settings_by_id(db(), 1)));
  // The ids and times run in opposite directions: id 1 has time 200 and id 2 has time 100. Picking
  // by id or by insertion order would answer 1 and fail.
  for (auto [id, mtime] : {std::pair{1, 200}, std::pair{2, 100}}) {
    auto row = ok(new_settings_row(id, "n", "s", "U", ""));
    // Replaces the time set by the constructor, which two quick calls could make equal.
    row.mtime = mtime;
    ok(SettingsTable::insert(db(), row));
  }
  take_statements();
  EXPECT_EQ(ok(SettingsTable::select_first_settings(db())).at(0).id, 2);
  EXPECT_EQ(take_texts(), std::vector<std::string>{"select * from settings order by mtime asc limit 1"});
  auto undated = ok(new_settings_row(3, "n", "s", "U", ""));
  // A row without a time goes ahead of each dated one, so losing an mtime changes which settings
  // row is read as the first.
  undated.mtime.reset();
  ok(SettingsTable::insert(db(), undated));
  EXPECT_EQ(ok(SettingsTable::select_first_settings(db())).at(0).id, 3);  // NULL sorts first
}

TEST_F(SettingsTables, UserSettingsLanguageAndTheHiddenCheckValue) {
  // The quote and the SQL words would break or alter a statement if the value were pasted into its
  // text. It is also distinctive enough to search for in the log.
  const std::string check_value = "2461726' or 1=1 f69643219";
  orvel_depot_lib::testing::LogCapture capture;
  ok(UserSettingsTable::insert(db(), ok(new_user_settings_row(0, "", check_value, "en", 10, "inst-visible-1"))));
  ok(UserSettingsTable::insert(db(), ok(new_user_settings_row(0, "", check_value, "de", 10, "B"))));
  EXPECT_TRUE(capture.contains("inst-visible-1"));  // the statement log does show the other arguments
  EXPECT_FALSE(capture.contains(check_value));
  // Two rows are stored, so one result shows the limit at work.
  EXPECT_EQ(ok(UserSettingsTable::select_user_settings(db())).size(), 1u);  // " limit 1"
  take_statements();
  // Both rows were inserted with id 0 and the update goes by id, so it changes both. Id 9 matches
  // nothing and answers 0 without failing.
  EXPECT_EQ(ok(UserSettingsTable::update_user_settings_lang(db(), "zh-CN", 0)), 2u);
  EXPECT_EQ(ok(UserSettingsTable::update_user_settings_lang(db(), "fr", 9)), 0u);
  EXPECT_EQ(take_texts(), (std::vector<std::string>{"update user_settings set lang=? where id=?",
                                                    "update user_settings set lang=? where id=?"}));
  auto user = ok(UserSettingsTable::select_user_settings(db())).at(0);
  EXPECT_EQ(user.lang, "zh-CN");
  EXPECT_EQ(user.password, check_value);  // bound as given, hidden only from the log
}

TEST_F(SettingsTables, StoresAndTheSyncConfiguration) {
  EXPECT_TRUE(ok(StoreInfoTable::select_all_store_info(db())).empty());
  ok(StoreInfoTable::insert(db(), ok(new_store_info_row("S1", 1, "a", "ak", "sk", "nn", "r", "b", "e"))));
  ok(StoreInfoTable::insert(db(), ok(new_store_info_row("S2", 2, "b", "ak", "sk", "nn", "r", "b", "e"))));
  take_statements();
  EXPECT_EQ(ok(StoreInfoTable::select_all_store_info(db())).size(), 2u);
  EXPECT_FALSE(ok(StoreInfoTable::select_store_info_by_id(db(), "S3")));
  // Just the id and the new name are filled in, so the update assigns one column and the region
  // checked below keeps its "r".
  serial::StoreInfo renamed;
  renamed.id = "S1";
  renamed.name = "renamed";
  EXPECT_EQ(ok(StoreInfoTable::update_by_column(db(), renamed, "id")), 1u);
  EXPECT_EQ(take_texts(), (std::vector<std::string>{"select * from store_info ", "select * from store_info where id = ?",
                                                    "update store_info set name=? where id = ?"}));
  auto s1 = ok(StoreInfoTable::select_store_info_by_id(db(), "S1"));
  EXPECT_EQ(s1->name, "renamed");
  EXPECT_EQ(s1->region, "r");

  EXPECT_TRUE(ok(SyncConfigTable::select_sync_config(db())).empty());
  // Clearing an already empty table succeeds and reports 0, so it can be called without looking
  // first.
  EXPECT_EQ(ok(SyncConfigTable::delete_all_sync_config(db())), 0u);
  serial::SyncConfig config;
  config.url = "https://sync.example/api";
  config.access_key = "ak-hex";
  config.secret_key = "sk-hex";
  config.nonce = "nonce-hex";
  ok(SyncConfigTable::insert(db(), config));
  take_statements();
  // Replacing the configuration means deleting before inserting. The read takes one row without
  // any order, so an old row left behind could be returned in place of the new one.
  EXPECT_EQ(ok(SyncConfigTable::delete_all_sync_config(db())), 1u);
  ok(SyncConfigTable::insert(db(), config));
  auto rows = ok(SyncConfigTable::select_sync_config(db()));
  ASSERT_EQ(rows.size(), 1u);
  // Compares the whole row, so a field that is absent before the write must be absent after it.
  EXPECT_EQ(rows[0], config);
  EXPECT_EQ(take_texts(), (std::vector<std::string>{"delete from sync_config where 1=1",
                                                    "insert into sync_config (url,access_key,secret_key,nonce) VALUES "
                                                    "(?,?,?,?)",
                                                    "select * from sync_config limit 1"}));
}

}  // namespace
}  // namespace orvel_depot_lib::settings
