#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

#include "app/settings/credentials.h"
#include "app/settings/settings_api.h"
#include "app/settings/sync_config.h"
#include "app/sync/sync_sender.h"
#include "core/crypt_util.h"
#include "tests/store/setup/setup_fixture.h"

namespace orvel_depot_lib::settings {
namespace {

using test::answer;
using test::fail_text;
using test::LocalServer;
using test::LogCapture;
using test::PASSWORD;
using test::service_text;
using test::setup_args;


// Nothing a set-up was given in secret may reach the log or the answer.
void expect_no_secret(const std::string& text, const AppSetupArgs& a) {
  for (const std::string& secret : {a.password, a.secret_key, a.sync_secret_key}) {
    if (!secret.empty()) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
  }
}

class AppSetup : public ::testing::Test {
 protected:
  AppContext& ctx() { return catalog_.ctx(); }
  // No store-check file left behind (a missing folder holds none).
  bool upload_dir_is_empty() {
    return !std::filesystem::exists(catalog_.upload_dir()) || std::filesystem::is_empty(catalog_.upload_dir());
  }

  // The set-up succeeded and wrote what a completed set-up holds; the store row's id is returned.
  std::string expect_set_up(const ResponseResult& r, const AppSetupArgs& a) {
    const auto j = answer(r);
    EXPECT_EQ(j["code"], "SUCCESS") << r.to_json();
    const std::string id = j["data"].is_string() ? j["data"].get<std::string>() : "";
    const auto stores = catalog_.stores();
    EXPECT_EQ(stores.size(), 1u);
    if (stores.size() != 1) return id;
    const serial::StoreInfo& s = stores.front();
    EXPECT_EQ(s.id, id);
    EXPECT_EQ(s.type_id, a.store_type);
    EXPECT_EQ(s.name, a.store_name);
    EXPECT_EQ(s.region, a.region);
    EXPECT_EQ(s.bucket_name, a.bucket_name);
    EXPECT_EQ(s.endpoint, a.endpoint);
    EXPECT_EQ(s.src, "");
    EXPECT_TRUE(std::regex_match(*s.nonce, std::regex("[0-9a-f]{24}")));
    EXPECT_EQ(s.access_key->size(), 2 * (a.access_key.size() + 16));
    auto opened = open_store_keys(ctx(), *gfile::store_parameter_from_row(s));
    EXPECT_TRUE(opened);
    if (opened) {
      EXPECT_EQ(opened->access_key, a.access_key);
      EXPECT_EQ(opened->secret_key, a.secret_key);
    }
    EXPECT_EQ(catalog_.all_settings().size(), 1u);
    EXPECT_EQ(catalog_.user_settings().size(), 1u);
    EXPECT_FALSE(is_main_secret_key_missing(ctx()));
    EXPECT_TRUE(upload_dir_is_empty());
    return id;
  }
  // The set-up failed with `msg` and left nothing behind: no row, the context locked again.
  void expect_nothing_left(const ResponseResult& r, const std::string& msg) {
    EXPECT_EQ(r.to_json(), fail_text(msg));
    EXPECT_TRUE(catalog_.nothing_stored());
    EXPECT_TRUE(is_main_secret_key_missing(ctx()));
    EXPECT_FALSE(ctx().column_nonce.is_set());
    EXPECT_FALSE(ctx().user_code.is_set());
    EXPECT_TRUE(upload_dir_is_empty());
  }

  test::SetupCatalog catalog_;
};

TEST_F(AppSetup, WithAStoreOnS3rverWritesEverythingOnceAndAnswersTheStoreId) {
  LogCapture log;
  const AppSetupArgs a = setup_args();
  const std::string id = expect_set_up(app_setup(ctx(), a), a);
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9A-HJKMNP-TV-Z]{26}"))) << id;
  EXPECT_TRUE(catalog_.sync_configs().empty());
  EXPECT_EQ(ctx().user_code.get() ? *ctx().user_code.get() : "", catalog_.all_settings().front().user_code);

  // Once set up, a second set-up changes nothing, whatever it is given.
  AppSetupArgs other = a;
  other.name = "someone";
  other.password = "Other_pw1";
  EXPECT_EQ(app_setup(ctx(), other).to_json(), fail_text("error.store.already.exists"));
  EXPECT_EQ(catalog_.all_settings().size(), 1u);
  EXPECT_EQ(catalog_.user_settings().size(), 1u);
  EXPECT_EQ(catalog_.stores().size(), 1u);

  const std::string text = log.text();
  expect_no_secret(text, a);
  EXPECT_EQ(text.find(*catalog_.user_settings().front().password), std::string::npos);
  EXPECT_NE(text.find("app_setup; name=tester"), std::string::npos) << text;
}

TEST_F(AppSetup, InvalidNamesAndPasswordsWriteNothing) {
  struct Case {
    std::string name, password, msg;
  };
  const std::string bad_name = "name: settings.error.name.invalid";
  const Case cases[] = {
      {"", PASSWORD, bad_name},
      {"a b", PASSWORD, bad_name},
      {"a.b", PASSWORD, bad_name},
      {"tester", "", "password: settings.error.password.length.exceed, settings.error.password.invalid"},
      {"tester", std::string(33, 'a'), "password: settings.error.password.length.exceed"},
      {"tester", "pass word", "password: settings.error.password.invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.msg);
    LogCapture log;
    AppSetupArgs a = setup_args();
    a.name = c.name;
    a.password = c.password;
    expect_nothing_left(app_setup(ctx(), a), c.msg);
    EXPECT_NE(log.text().find("[ERROR] add store info failed ValidationErrors {"), std::string::npos);
    if (!c.password.empty()) {
      EXPECT_EQ(log.text().find(c.password), std::string::npos);
    }
  }
}

TEST_F(AppSetup, AStoreThatRefusesLeavesNothingAndARetryStartsClean) {
  LocalServer forbidden([](const auto&, auto& res) { res.status = 403; }, service_text("local_cert"),
                        service_text("local_key"));
  LocalServer failing([](const auto&, auto& res) { res.status = 500; }, service_text("local_cert"),
                      service_text("local_key"));
  // A plain-HTTP server: what it answers a TLS client is no TLS at all.
  LocalServer garbage([](const auto&, auto& res) { res.status = 200; }, "", "");
  const auto local = [](int port) { return "127.0.0.1:" + std::to_string(port); };
  struct Case {
    std::string what;
    std::function<void(AppSetupArgs&)> change;
  };
  const Case cases[] = {
      {"unknown access key", [](auto& a) { a.access_key = "NOSUCHACCESSKEY"; }},
      {"missing bucket", [](auto& a) { a.bucket_name = "no-such-bucket"; }},
      {"empty bucket", [](auto& a) { a.bucket_name = ""; }},
      {"bucket with a slash", [](auto& a) { a.bucket_name = "orvel-test/x"; }},
      {"empty region", [](auto& a) { a.region = ""; }},
      {"region with a blank", [](auto& a) { a.region = "us east"; }},
      {"empty endpoint", [](auto& a) { a.endpoint = ""; }},
      {"malformed endpoint", [](auto& a) { a.endpoint = "exa mple.com"; }},
      {"endpoint with user info", [](auto& a) { a.endpoint = "user:pw@127.0.0.1:9"; }},
      {"plain-http endpoint", [](auto& a) { a.endpoint = "http://" + test::s3rver_endpoint(); }},
      {"plain-http endpoint in capitals", [](auto& a) { a.endpoint = "HTTP://" + test::s3rver_endpoint(); }},
      {"store answering 403", [&](auto& a) { a.endpoint = local(forbidden.port()); }},
      {"store answering 500", [&](auto& a) { a.endpoint = local(failing.port()); }},
      {"store answering garbage", [&](auto& a) { a.endpoint = local(garbage.port()); }},
      {"with a sync URL", [](auto& a) {
         a.bucket_name = "no-such-bucket";
         a.sync_url = "http://127.0.0.1:9/api/sync";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    ::testing::internal::CaptureStderr();
    AppSetupArgs a = setup_args();
    c.change(a);
    const ResponseResult r = app_setup(ctx(), a);
    const std::string err = ::testing::internal::GetCapturedStderr();
    expect_nothing_left(r, "error.object.storage.invalid");
    EXPECT_NE(log.text().find("[ERROR] verify store error "), std::string::npos);
    expect_no_secret(log.text() + err + r.to_json(), a);
  }

  // The retry makes its own salt and unlocks with the key of that salt.
  const AppSetupArgs a = setup_args();
  expect_set_up(app_setup(ctx(), a), a);
  auto key = get_main_secret_key(ctx());
  ASSERT_TRUE(key);
  EXPECT_EQ(Bytes(key->bytes.begin(), key->bytes.end()),
            *crypt_util::derive_main_key(PASSWORD, *catalog_.all_settings().front().nonce));
}

// Fails the next read of the settings table, as a busy or failing disk would, and nothing else.
class FailingSettingsRead : public db::Interceptor {
 public:
  std::string_view name() const override { return "FailingSettingsRead"; }
  db::DbResult<bool> before(const db::StatementContext&, std::string& sql, db::DbArray&) override {
    if (sql.rfind("select * from settings", 0) == 0 && !failed_.exchange(true))
      return db::DbError("disk I/O error");
    return true;
  }
  bool after(const db::StatementContext&, const std::string&, const db::DbArray&,
             db::StatementResult&) override {
    return true;
  }

 private:
  std::atomic<bool> failed_{false};
};

TEST_F(AppSetup, AnUnreadableCatalogIsNotTakenForOneNeverSetUp) {
  const AppSetupArgs a = setup_args();
  expect_set_up(app_setup(ctx(), a), a);
  ctx().db.push_interceptor(std::make_shared<FailingSettingsRead>());
  EXPECT_EQ(app_setup(ctx(), a).to_json(), fail_text("error.db"));
  EXPECT_EQ(catalog_.all_settings().size(), 1u);
  EXPECT_EQ(catalog_.user_settings().size(), 1u);
  EXPECT_EQ(catalog_.stores().size(), 1u);
  EXPECT_FALSE(is_main_secret_key_missing(ctx()));
}

TEST_F(AppSetup, AStoreCheckThatCannotStartIsAFailureToo) {
  std::filesystem::remove_all(catalog_.upload_dir());
  expect_nothing_left(app_setup(ctx(), setup_args()), "error.io.error");
  std::filesystem::create_directories(catalog_.upload_dir());
  expect_set_up(app_setup(ctx(), setup_args()), setup_args());
}

TEST_F(AppSetup, OverlappingSetUpsWriteOneSetOfRows) {
  std::vector<std::string> answers(4);
  std::vector<std::thread> threads;
  for (auto& out : answers) threads.emplace_back([&] { out = answer(app_setup(ctx(), setup_args()))["code"]; });
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::count(answers.begin(), answers.end(), "SUCCESS"), 1);
  EXPECT_EQ(catalog_.all_settings().size(), 1u);
  EXPECT_EQ(catalog_.user_settings().size(), 1u);
  EXPECT_EQ(catalog_.stores().size(), 1u);
}

// Set-up with a sync server of the test's own, whose rows no other test sees.
class AppSetupWithSync : public AppSetup {
 protected:
  AppSetupArgs with_sync(std::string secret = test::PrivateSyncServer::SECRET_KEY) {
    AppSetupArgs a = setup_args();
    a.sync_url = server_.url();
    a.sync_access_key = test::PrivateSyncServer::ACCESS_KEY;
    a.sync_secret_key = std::move(secret);
    return a;
  }
  template <class Row>
  void give_server(std::vector<Row> rows) {
    auto sent = sync::send_sync_request(server_.url(), {.cmd = serial::SyncCmd::Sync, .data = std::move(rows)},
                                        test::PrivateSyncServer::ACCESS_KEY, test::PrivateSyncServer::SECRET_KEY);
    ASSERT_TRUE(sent) << sent.error().debug();
  }

  test::PrivateSyncServer server_;
};

TEST_F(AppSetupWithSync, ASignedQueryTheServerAcceptsAndTheConfigurationStored) {
  LogCapture log;
  const AppSetupArgs a = with_sync();
  expect_set_up(app_setup(ctx(), a), a);
  const auto configs = catalog_.sync_configs();
  ASSERT_EQ(configs.size(), 1u);
  EXPECT_EQ(configs.front().url, a.sync_url);
  EXPECT_NE(configs.front().secret_key, a.sync_secret_key);
  auto loaded = get_sync_config(ctx());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->access_key, a.sync_access_key);
  EXPECT_EQ(loaded->secret_key, a.sync_secret_key);
  expect_no_secret(log.text(), a);
}

TEST_F(AppSetupWithSync, AWrongSignatureIsRefusedAndNothingWritten) {
  const AppSetupArgs a = with_sync("not-the-secret");
  expect_nothing_left(app_setup(ctx(), a), "error.sync.config.unauthorized");
  AppSetupArgs unreachable = with_sync();
  unreachable.sync_url = "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/api/sync";
  expect_nothing_left(app_setup(ctx(), unreachable), "error.reqwest");
}

TEST_F(AppSetupWithSync, AKnownUserKeepsItsSaltUserCodeAndStoreId) {
  const std::string salt = "c2FsdHNhbHRzYWx0c2FsdA";
  const std::string user_code = "01HSERVERUSERCODE000000000";
  const std::string store_id = "01HSERVERSTOREID0000000000";
  serial::Settings remote;
  remote.id = 1;
  remote.name = "elsewhere";
  remote.nonce = salt;
  remote.user_code = user_code;
  remote.mtime = 5;
  give_server(std::vector<serial::Settings>{remote});
  serial::StoreInfo remote_store;
  remote_store.id = store_id;
  remote_store.nonce = "000000000000000000000000";
  remote_store.access_key = "aaaa";
  remote_store.mtime = 5;
  give_server(std::vector<serial::StoreInfo>{remote_store});

  const AppSetupArgs a = with_sync();
  EXPECT_EQ(expect_set_up(app_setup(ctx(), a), a), store_id);
  const serial::Settings base = catalog_.all_settings().front();
  EXPECT_EQ(base.nonce, salt);
  EXPECT_EQ(base.user_code, user_code);
  EXPECT_EQ(base.name, "tester");
  EXPECT_NE(base.id, 1);
  EXPECT_NE(catalog_.stores().front().nonce, remote_store.nonce);
  auto key = get_main_secret_key(ctx());
  ASSERT_TRUE(key);
  EXPECT_EQ(Bytes(key->bytes.begin(), key->bytes.end()), *crypt_util::derive_main_key(PASSWORD, salt));
}

TEST_F(AppSetupWithSync, AServerRowWithoutAUsableSaltOrUserCodeStopsTheSetUp) {
  // The salt must decode to the 16 bytes a set-up makes: the column cipher takes its nonce from them.
  for (const auto& [salt, code] : {std::pair{"c2FsdHNhbHQ", "../escape"}, std::pair{"not base64!", "01HCODE"},
                                   std::pair{"", "01HCODE"}, std::pair{"c2FsdHNhbHRzYWx0", "01HCODE"},
                                   std::pair{"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8", "01HCODE"}}) {
    SCOPED_TRACE(code);
    serial::Settings remote;
    remote.id = 1;  // replaces the row of the case before
    remote.nonce = salt;
    remote.user_code = code;
    remote.mtime = 5;
    give_server(std::vector<serial::Settings>{remote});
    expect_nothing_left(app_setup(ctx(), with_sync()), "error.sync.result.to.json.error");
  }
}

}  // namespace
}  // namespace orvel_depot_lib::settings
