// Shared pieces of the settings and set-up tests: a locked catalog of their own with its upload folder,
// the s3rver store as command arguments, a sync test server of their own (so that the rows they give
// it meet no other test's), and readers of the settings tables as stored.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/command_args.h"
#include "app/catalog/key_custody.h"
#include "app/response.h"
#include "app/settings/tables/settings_table.h"
#include "app/settings/tables/store_info_table.h"
#include "app/settings/tables/sync_config_table.h"
#include "app/settings/tables/user_settings_table.h"
#include "tests/store/store_fixture.h"
#include "tests/support/catalog_fixture.h"
#include "tests/support/child_process.h"

namespace orvel_depot_lib::test {

inline constexpr const char* PASSWORD = "Pw_setup.42!";
// s3rver knows this access key only (others get 403) and checks no signature, so any secret key does.
inline constexpr const char* STORE_ACCESS_KEY = "S3RVER";
inline constexpr const char* STORE_SECRET_KEY = "setup-secret-key-value-0123456789";

// A command's answer as JSON, and the text of a failure answer.
inline nlohmann::json answer(const ResponseResult& r) { return nlohmann::json::parse(r.to_json()); }
inline std::string fail_text(const std::string& msg) { return R"({"code":"FAIL","msg":")" + msg + R"(","data":null})"; }

inline std::string s3rver_endpoint() { return "127.0.0.1:" + std::to_string(service_port("s3_port")); }

// app_setup arguments for the s3rver store, without a sync server.
inline AppSetupArgs setup_args() {
  AppSetupArgs a;
  a.name = "tester";
  a.password = PASSWORD;
  a.lang = "en";
  a.cache_size = 512;
  a.store_type = 9;
  a.store_name = "local s3";
  a.access_key = STORE_ACCESS_KEY;
  a.secret_key = STORE_SECRET_KEY;
  a.region = "us-east-1";
  a.bucket_name = "orvel-test";
  a.endpoint = s3rver_endpoint();
  return a;
}

inline StoreInfoArgs store_args(const std::string& endpoint = s3rver_endpoint()) {
  return {9, "local s3", STORE_ACCESS_KEY, STORE_SECRET_KEY, "us-east-1", "orvel-test", endpoint};
}

// A locked catalog with the folders the store check needs, trusting the test CA.
class SetupCatalog {
 public:
  SetupCatalog() {
    trust_test_ca();
    std::filesystem::create_directories(upload_dir());
  }
  AppContext& ctx() { return catalog_.ctx(); }
  std::filesystem::path upload_dir() const { return catalog_.cache_dir() / "upload"; }
  const orvel_depot_lib::testing::TestCatalog& catalog() const { return catalog_; }

  std::vector<serial::UserSettings> user_settings() { return all<serial::UserSettings>("user_settings"); }
  std::vector<serial::StoreInfo> stores() { return all<serial::StoreInfo>("store_info"); }
  std::vector<serial::SyncConfig> sync_configs() { return all<serial::SyncConfig>("sync_config"); }
  std::vector<serial::Settings> all_settings() { return all<serial::Settings>("settings"); }

  // Every row of a settings table, as stored.
  template <class Row>
  std::vector<Row> all(const std::string& table) {
    auto rows = gfile::select_rows<Row>(ctx().db, "select * from " + table);
    EXPECT_TRUE(rows) << (rows ? "" : rows.error().debug());
    return rows ? *rows : std::vector<Row>{};
  }
  bool nothing_stored() {
    return all_settings().empty() && user_settings().empty() && stores().empty() && sync_configs().empty();
  }

 private:
  orvel_depot_lib::testing::TestCatalog catalog_;
};

// The sync test server on a port of its own, with its own keys and an empty store of rows.
class PrivateSyncServer {
 public:
  static constexpr const char* ACCESS_KEY = "ovl-setup-access";
  static constexpr const char* SECRET_KEY = "ovl-setup-secret";
  static constexpr const char* PATH = "/api/sync";

  PrivateSyncServer()
      : state_(dir_.path() / "sync.json"),
        child_({"/usr/bin/python3", std::string(ORVEL_SOURCE_DIR) + "/tests/services/sync_server.py", state_.string(),
                ACCESS_KEY, SECRET_KEY, PATH},
               {}) {
    for (int i = 0; i < 200 && port_ == 0; ++i) {
      std::ifstream in(state_);
      auto state = nlohmann::json::parse(in, nullptr, false);
      if (state.is_object() && state.contains("port")) port_ = state["port"].get<int>();
      else std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (port_ == 0) ADD_FAILURE() << "the sync test server did not start";
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + PATH; }

 private:
  TempDir dir_;
  std::filesystem::path state_;
  orvel_depot_lib::testing::ChildProcess child_;
  int port_ = 0;
};

}  // namespace orvel_depot_lib::test
