// The first run, a restart and the password gate of the program itself, through its loopback bridge.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sqlite3.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "app/app_folders.h"
#include "platform/log/log.h"
#include "tests/store/setup/setup_fixture.h"

namespace orvel_depot_lib::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string PROGRAM = std::string(ORVEL_BINARY_DIR) + "/orvel-depot";
const std::string LOCKED = R"({"code":"FAIL","msg":"error.object.storage.crypt.decrypt","data":null})";

// One run of `orvel-depot --headless` on a home folder, talked to over HTTP with the run's token.
class Program {
 public:
  // `setup_deadline`: the set-up deadline setting in seconds, unset when none.
  explicit Program(const TempDir& home, std::optional<std::string> setup_deadline = std::nullopt)
      : child_({PROGRAM, "--headless"}, {{"ORVEL_DEPOT_HOME", home.path().string()},
                                         {"ORVEL_DEPOT_CA_FILE", service_text("ca_file")},
                                         {"ORVEL_DEPOT_SETUP_DEADLINE", setup_deadline},
                                         {"ASAN_OPTIONS", "detect_leaks=0"}}) {
    // Log records may come first on standard output; the address is the line of its own form.
    const auto address = orvel_depot_lib::testing::read_bridge_address(child_, 60s);
    if (!address) {
      ADD_FAILURE() << "the program printed no bridge address";
      return;
    }
    child_.keep_reading();
    std::tie(port_, token_) = *address;
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    client_->set_read_timeout(120, 0);
    client_->set_default_headers({{"X-Orvel-Token", token_}});
  }

  // The command's answer on a connection of its own, so that calls may overlap; none without one.
  std::optional<std::string> call_apart(const std::string& cmd, const json& args) {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(120, 0);
    auto r = client.Post("/__ovd/ipc", {{"X-Orvel-Token", token_}}, json{{"cmd", cmd}, {"args", args}}.dump(),
                         "application/json");
    if (!r || r->status != 200) return std::nullopt;
    return r->body;
  }
  orvel_depot_lib::testing::ChildProcess& child() { return child_; }

  // The command's answer as text ("" when the bridge did not answer 200).
  std::string call(const std::string& cmd, const json& args = json::object()) {
    if (!client_) return "";
    auto r = client_->Post("/__ovd/ipc", json{{"cmd", cmd}, {"args", args}}.dump(), "application/json");
    EXPECT_TRUE(r && r->status == 200) << cmd << ": " << (r ? r->body : "no answer");
    return r && r->status == 200 ? r->body : "";
  }
  json data(const std::string& cmd, const json& args = json::object()) {
    const json answer = json::parse(call(cmd, args), nullptr, false);
    if (!answer.is_object()) return json();
    EXPECT_EQ(answer.value("code", ""), "SUCCESS") << cmd << ": " << answer.dump();
    return answer["data"];
  }
  // Ends the run the way a user does; then what it wrote on standard output.
  std::string stop() {
    EXPECT_EQ(child_.stop(SIGTERM), std::optional<int>(0));
    return child_.output();
  }

 private:
  orvel_depot_lib::testing::ChildProcess child_;
  std::unique_ptr<httplib::Client> client_;
  int port_ = 0;
  std::string token_;
};

json setup_request() {
  return {{"name", "tester"},      {"password", PASSWORD},        {"lang", "en"},
          {"cacheSize", 512},      {"storeType", 9},              {"storeName", "local s3"},
          {"accessKey", STORE_ACCESS_KEY}, {"secretKey", STORE_SECRET_KEY}, {"region", "us-east-1"},
          {"bucketName", "orvel-test"}, {"endpoint", s3rver_endpoint()}, {"syncUrl", ""},
          {"syncAccessKey", ""},   {"syncSecretKey", ""}};
}
json store_request() {
  return {{"storeType", 9},       {"name", "second"},          {"accessKey", STORE_ACCESS_KEY},
          {"secretKey", "another-secret-key"}, {"region", "us-east-1"}, {"bucketName", "orvel-other"},
          {"endpoint", s3rver_endpoint()}};
}
json language_request(const std::string& setting_id, const std::string& lang) {
  return {{"settingId", setting_id}, {"lang", lang}, {"syncUrl", ""}, {"syncAccessKey", ""}, {"syncSecretKey", ""}};
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Every value of one column, read straight from the catalog file.
std::vector<std::string> column(const std::filesystem::path& db, const std::string& sql) {
  std::vector<std::string> out;
  sqlite3* handle = nullptr;
  if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        const auto* text = sqlite3_column_text(stmt, 0);
        out.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
      }
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(handle);
  return out;
}

void expect_masked_stores(const json& stores, std::size_t count) {
  ASSERT_TRUE(stores.is_array());
  ASSERT_EQ(stores.size(), count);
  const std::regex masked("[0-9a-f]{4}\\*\\*\\*[0-9a-f]{4}");
  for (const auto& s : stores) {
    EXPECT_TRUE(std::regex_match(s["access_key"].get<std::string>(), masked)) << s.dump();
    EXPECT_TRUE(std::regex_match(s["secret_key"].get<std::string>(), masked)) << s.dump();
  }
}

TEST(SetupThroughTheBridge, FirstRunThenRestartBehindThePassword) {
  TempDir home;
  const AppFolders folders = resolve_app_folders([&](std::string_view name) -> std::optional<std::string> {
    if (name == HOME_OVERRIDE_VARIABLE) return home.path().string();
    return std::nullopt;
  });
  const std::filesystem::path log_file = std::filesystem::path(folders.log_dir) / log::LOG_FILE_NAME;
  std::string logged;
  std::string setting_id;

  {
    Program run(home);
    EXPECT_EQ(run.data("need_password"), true);
    EXPECT_EQ(run.data("query_base_settings")["setting_id"], "");
    // Locked: what changes state is refused, what only reads still answers.
    EXPECT_EQ(run.call("add_store_info", store_request()), LOCKED);
    EXPECT_EQ(run.call("modify_base_settings", language_request("1", "fr")), LOCKED);
    EXPECT_EQ(run.call("query_store"), R"({"code":"FAIL","msg":"error.store.not.exists","data":null})");

    const json store_id = run.data("app_setup", setup_request());
    ASSERT_TRUE(store_id.is_string());
    EXPECT_TRUE(std::regex_match(store_id.get<std::string>(), std::regex("[0-9A-HJKMNP-TV-Z]{26}")));
    EXPECT_EQ(run.data("need_password"), false);
    const json base = run.data("query_base_settings");
    setting_id = base["setting_id"];
    EXPECT_TRUE(std::regex_match(setting_id, std::regex("[0-9]{13}"))) << base.dump();
    EXPECT_EQ(base["name"], "tester");
    EXPECT_EQ(base["lang"], "en");
    EXPECT_EQ(base["cache_size"], 512);
    const json stores = run.data("query_store");
    expect_masked_stores(stores, 1);
    EXPECT_EQ(stores[0]["id"], store_id);
    EXPECT_EQ(run.data("modify_base_settings", language_request(setting_id, "zh")), "OK");
    EXPECT_EQ(run.call("app_setup", setup_request()),
              R"({"code":"FAIL","msg":"error.store.already.exists","data":null})");
    logged = run.stop();
    logged += read_file(log_file);
  }
  {
    Program run(home);
    EXPECT_EQ(run.data("need_password"), true);
    EXPECT_EQ(run.call("add_store_info", store_request()), LOCKED);
    EXPECT_EQ(run.data("query_base_settings")["lang"], "zh");
    EXPECT_EQ(run.call("validate_password", {{"password", "Not_the_password1"}}),
              R"({"code":"FAIL","msg":"settings.error.password.incorrect","data":null})");
    EXPECT_EQ(run.data("need_password"), true);
    EXPECT_EQ(run.data("validate_password", {{"password", PASSWORD}}), true);
    EXPECT_EQ(run.data("need_password"), false);
    expect_masked_stores(run.data("query_store"), 1);
    EXPECT_TRUE(run.data("add_store_info", store_request()).is_string());
    expect_masked_stores(run.data("query_store"), 2);
    logged += run.stop();
    logged += read_file(log_file);
  }

  const std::filesystem::path db = std::filesystem::path(folders.data_dir) / "database" / "data.db";
  const auto checks = column(db, "select password from user_settings");
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_TRUE(std::regex_match(checks[0], std::regex("[0-9a-f]{194}"))) << checks[0];
  EXPECT_EQ(column(db, "select id from settings"), std::vector<std::string>{setting_id});

  ASSERT_NE(logged.find("app_setup"), std::string::npos);
  const std::string never_logged[] = {PASSWORD, STORE_SECRET_KEY, "another-secret-key", checks[0],
                                      "S3RVER/", "X-Amz-Signature", "X-Amz-Credential"};
  for (const std::string& secret : never_logged) {
    EXPECT_EQ(logged.find(secret), std::string::npos) << secret;
  }
  const std::string catalog = read_file(db) + read_file(db.string() + "-wal");
  for (const std::string secret : {PASSWORD, STORE_SECRET_KEY}) {
    EXPECT_EQ(catalog.find(secret), std::string::npos) << secret;
  }
}

// Set-up with a sync server that answers one byte at a time, for ever.
json trickled_setup_request(const TrickleServer& trickle) {
  json request = setup_request();
  request["syncUrl"] = "http://127.0.0.1:" + std::to_string(trickle.port()) + "/api/sync";
  request["syncAccessKey"] = "sync-access";
  request["syncSecretKey"] = "sync-secret";
  return request;
}

bool wait_for_request(const TrickleServer& trickle) {
  for (int i = 0; i < 600 && trickle.requests() == 0; ++i) std::this_thread::sleep_for(50ms);
  return trickle.requests() > 0;
}

TEST(SetupThroughTheBridge, ASlowSyncServerHoldsNoSetUpPastItsDeadline) {
  TempDir home;
  TrickleServer trickle;
  Program program(home, "3");
  const json request = trickled_setup_request(trickle);
  const auto start = std::chrono::steady_clock::now();
  std::optional<std::string> first, second;
  std::thread holder([&] { first = program.call_apart("app_setup", request); });
  ASSERT_TRUE(wait_for_request(trickle));
  std::thread waiter([&] { second = program.call_apart("app_setup", request); });  // waits on the first
  holder.join();
  waiter.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);  // two deadlines of 3 s, with room to spare
  for (const auto& answer : {first, second}) {
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(json::parse(*answer)["code"], "FAIL") << *answer;
  }
  EXPECT_EQ(program.data("need_password"), true);  // still locked, and still answering
}

TEST(SetupThroughTheBridge, ShutdownEndsASetUpStuckOnASlowSyncServer) {
  TempDir home;
  TrickleServer trickle;
  Program program(home);  // the default deadline, far longer than this test
  std::thread caller([&] { (void)program.call_apart("app_setup", trickled_setup_request(trickle)); });
  ASSERT_TRUE(wait_for_request(trickle));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(program.child().pid(), SIGTERM), 0);
  while (program.child().running() && std::chrono::steady_clock::now() - start < 10s) std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(program.child().running()) << "SIGTERM did not end the program within 10 s";
  EXPECT_EQ(program.child().stop(SIGKILL), std::optional<int>(0));
  caller.join();
}

}  // namespace
}  // namespace orvel_depot_lib::test
