#include "app/settings/base_settings.h"

#include <gtest/gtest.h>

#include <regex>

#include "app/settings/settings_api.h"
#include "app/settings/sync_config.h"
#include "core/encoding.h"
#include "tests/store/setup/setup_fixture.h"

namespace orvel_depot_lib::settings {
namespace {

using test::PASSWORD;

model::SetupPayload payload(std::string sync_url = "", std::string sync_ak = "", std::string sync_sk = "") {
  model::SetupPayload p;
  p.name = "tester";
  p.password = PASSWORD;
  p.lang = "en";
  p.cache_size = 512;
  p.sync_url = std::move(sync_url);
  p.sync_access_key = std::move(sync_ak);
  p.sync_secret_key = std::move(sync_sk);
  return p;
}

bool is_ulid(const std::optional<std::string>& s) {
  return s && std::regex_match(*s, std::regex("[0-9A-HJKMNP-TV-Z]{26}"));
}

TEST(BaseSettings, CreationWritesBothRowsAndUnlocks) {
  test::SetupCatalog catalog;
  AppContext& ctx = catalog.ctx();
  EXPECT_EQ(serial::debug_text(get_base_settings(ctx)), serial::debug_text(serial::SaveBaseSettingsResponse{}));

  auto created = create_base_settings(ctx, payload());
  ASSERT_TRUE(created) << created.error().debug();
  const auto settings = catalog.all_settings();
  const auto users = catalog.user_settings();
  ASSERT_EQ(settings.size(), 1u);
  ASSERT_EQ(users.size(), 1u);
  const serial::Settings& base = settings.front();
  const serial::UserSettings& user = users.front();

  EXPECT_EQ(created->setting_id, std::to_string(*base.id));
  EXPECT_EQ(created->setting_id.size(), 13u);
  EXPECT_EQ(base.name, "tester");
  EXPECT_EQ(base.email, "");
  EXPECT_EQ(base.src, "");
  ASSERT_TRUE(base.nonce);
  EXPECT_EQ(base.nonce->size(), 22u);
  EXPECT_EQ(base64_decode(*base.nonce)->size(), 16u);
  EXPECT_TRUE(is_ulid(base.user_code));
  EXPECT_EQ(created->user_code, base.user_code);

  EXPECT_EQ(user.id, 0);
  EXPECT_EQ(user.device_id, "");
  EXPECT_EQ(user.lang, "en");
  EXPECT_EQ(user.cache_size, 512);
  EXPECT_TRUE(is_ulid(user.app_inst_id));
  EXPECT_EQ(created->app_inst_id, user.app_inst_id);
  ASSERT_TRUE(user.password);
  EXPECT_TRUE(std::regex_match(*user.password, std::regex("[0-9a-f]{194}")));
  const std::string phc(as_text(*hex_decode(*user.password)));
  EXPECT_EQ(phc.rfind("$argon2id$v=19$m=19456,t=2,p=1$" + *base.nonce + "$", 0), 0u) << phc;
  EXPECT_EQ(phc.find(PASSWORD), std::string::npos);

  EXPECT_TRUE(catalog.sync_configs().empty());
  EXPECT_FALSE(is_main_secret_key_missing(ctx));
  EXPECT_EQ(*ctx.column_nonce.get(), *base.nonce);
  EXPECT_EQ(serial::debug_text(get_base_settings(ctx)), serial::debug_text(*created));

  // A second installation with the same password but its own salt gets another check value.
  test::SetupCatalog other;
  auto again = create_base_settings(other.ctx(), payload());
  ASSERT_TRUE(again);
  EXPECT_NE(other.user_settings().front().password, user.password);
  EXPECT_NE(other.all_settings().front().nonce, base.nonce);
}

TEST(BaseSettings, ASyncUrlWithoutKeysSendsNothingAndStoresSealedEmptyKeys) {
  // Nothing listens there: a request would fail the set-up.
  const std::string url = "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/api/sync";
  for (const auto& [ak, sk] : {std::pair{"", ""}, std::pair{"ak-only", ""}}) {
    test::SetupCatalog fresh;
    auto created = create_base_settings(fresh.ctx(), payload(url, ak, sk));
    ASSERT_TRUE(created) << created.error().debug();
    const auto configs = fresh.sync_configs();
    ASSERT_EQ(configs.size(), 1u);
    EXPECT_EQ(configs.front().url, url);
    EXPECT_TRUE(std::regex_match(*configs.front().nonce, std::regex("[0-9a-f]{24}")));
    EXPECT_EQ(configs.front().secret_key->size(), 32u);

    auto loaded = get_sync_config(fresh.ctx());
    ASSERT_TRUE(loaded) << loaded.error().debug();
    EXPECT_EQ(loaded->url, url);
    EXPECT_EQ(loaded->access_key, ak);
    EXPECT_EQ(loaded->secret_key, sk);
    EXPECT_EQ(loaded->nonce, configs.front().nonce);
  }
}

TEST(SyncConfigLoading, ErrorsByCause) {
  test::SetupCatalog catalog;
  EXPECT_EQ(get_sync_config(catalog.ctx()).error().key(), "error.sync.config.not.exists");

  ASSERT_TRUE(create_base_settings(catalog.ctx(), payload("http://127.0.0.1:9/api/sync")));
  auto restarted = catalog.catalog().reopen();
  // Locked: the main key's error, though the row exists.
  EXPECT_EQ(get_sync_config(*restarted).error().key(), "error.object.storage.crypt.decrypt");
  // Unlocked with another key: the keys do not open.
  ASSERT_TRUE(set_main_secret_key(*restarted, "another password", "AAECAwQFBgcICQoLDA0ODw"));
  EXPECT_EQ(get_sync_config(*restarted).error().key(), "error.object.storage.crypt.decrypt");

  for (const std::string damage : {"update sync_config set nonce='abc'", "update sync_config set nonce=NULL",
                                   "update sync_config set access_key='zz'", "update sync_config set url=NULL"}) {
    SCOPED_TRACE(damage);
    test::SetupCatalog fresh;
    ASSERT_TRUE(create_base_settings(fresh.ctx(), payload("http://127.0.0.1:9/api/sync")));
    ASSERT_TRUE(fresh.ctx().db.exec(damage));
    EXPECT_EQ(get_sync_config(fresh.ctx()).error().key(), "error.object.storage.crypt.decrypt");
  }
}

TEST(BaseSettingsCommands, QueryAndLanguageChange) {
  test::SetupCatalog catalog;
  AppContext& ctx = catalog.ctx();
  const std::string empty = R"({"code":"SUCCESS","msg":null,"data":{"setting_id":"","name":"","user_code":"",)"
                            R"("lang":"","cache_size":0,"app_inst_id":""}})";
  EXPECT_EQ(query_base_settings(ctx).to_json(), empty);

  auto created = create_base_settings(ctx, payload("http://127.0.0.1:9/api/sync"));
  ASSERT_TRUE(created);
  const auto sync_before = catalog.sync_configs();
  const std::string ok = R"({"code":"SUCCESS","msg":null,"data":"OK"})";

  // The language goes into the one user settings row (id 0); the sync arguments change nothing.
  EXPECT_EQ(modify_base_settings(ctx, {created->setting_id, "zh", "https://x:1/y", "ak", "sk"}).to_json(), ok);
  EXPECT_EQ(catalog.user_settings().front().lang, "zh");
  EXPECT_EQ(catalog.user_settings().front().mtime, catalog.user_settings().front().ctime);
  EXPECT_EQ(serial::debug_text(catalog.sync_configs().front()), serial::debug_text(sync_before.front()));
  const auto answer = nlohmann::json::parse(query_base_settings(ctx).to_json());
  EXPECT_EQ(answer["data"]["lang"], "zh");
  EXPECT_EQ(answer["data"]["setting_id"], created->setting_id);

  // A number that names no settings row: nothing changes.
  EXPECT_EQ(modify_base_settings(ctx, {"12345", "fr", "", "", ""}).to_json(), ok);
  EXPECT_EQ(catalog.user_settings().front().lang, "zh");
  for (const std::string bad : {"", "12a", " 1", "99999999999999999999"}) {
    EXPECT_EQ(modify_base_settings(ctx, {bad, "fr", "", "", ""}).to_json(),
              R"({"code":"FAIL","msg":"error.invalid.parameter","data":null})");
  }
  EXPECT_EQ(catalog.user_settings().front().lang, "zh");
}

}  // namespace
}  // namespace orvel_depot_lib::settings
