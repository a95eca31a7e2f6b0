// The program's own sync loop: started at start-up, idle while the key is locked, pushing the first-run
// set-up to the sync server, so that a second device of the account takes the same identity; it stops
// with the program and leaves no secret in the log.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/app_folders.h"
#include "platform/log/log.h"
#include "tests/support/headless_program.h"
#include "tests/sync/sync_fixture.h"

namespace orvel_depot_lib::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using orvel_depot_lib::testing::HeadlessProgram;

constexpr const char* STORE_SECRET = "sync-program-store-secret-0123456789";

AppFolders folders_of(const TempDir& home) {
  return resolve_app_folders([&](std::string_view name) -> std::optional<std::string> {
    if (name == HOME_OVERRIDE_VARIABLE) return home.path().string();
    return std::nullopt;
  });
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string first_value(const std::filesystem::path& db, const std::string& sql) {
  std::string out;
  sqlite3* handle = nullptr;
  if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
      const auto* text = sqlite3_column_text(stmt, 0);
      out = text ? reinterpret_cast<const char*>(text) : "";
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(handle);
  return out;
}

json setup_request(const SyncServer& server) {
  return {{"name", "tester"},
          {"password", DEVICE_PASSWORD},
          {"lang", "en"},
          {"cacheSize", 512},
          {"storeType", 9},
          {"storeName", "local s3"},
          {"accessKey", "S3RVER"},
          {"secretKey", STORE_SECRET},
          {"region", "us-east-1"},
          {"bucketName", "orvel-test"},
          {"endpoint", "127.0.0.1:" + std::to_string(service_port("s3_port"))},
          {"syncUrl", server.url()},
          {"syncAccessKey", server.access_key()},
          {"syncSecretKey", server.secret_key()}};
}

// Waits up to `limit` for `done`.
template <class Done>
bool eventually(Done done, std::chrono::seconds limit = 30s) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(250ms);
  }
  return done();
}

class Device : public HeadlessProgram {
 public:
  explicit Device(const TempDir& home) : HeadlessProgram(home, {{"ORVEL_DEPOT_CA_FILE", service_text("ca_file")}}) {}
};

TEST(SyncLoop, TheProgramPushesItsSetUpSoASecondDeviceJoinsTheAccountAndIdlesWhileLocked) {
  SyncServer server;
  TempDir home_a, home_b;
  std::string logged;
  json store_a;
  {
    Device a(home_a);
    store_a = a.data("app_setup", setup_request(server));
    ASSERT_TRUE(store_a.is_string());
    // The loop's passes push the set-up's settings and store rows.
    EXPECT_TRUE(eventually([&] { return server.rows("Settings").size() == 1 && server.rows("StoreInfos").size() == 1; }));
    EXPECT_GE(server.stats()["by"].value("Query FileInfos", 0), 1);
    logged += a.stop();
  }
  {
    Device b(home_b);
    EXPECT_EQ(b.data("app_setup", setup_request(server)), store_a);
    EXPECT_EQ(b.data("query_base_settings")["user_code"], server.rows("Settings")[0]["user_code"]);
    logged += b.stop();
  }
  {
    // After a restart the key is locked: the loop wakes but sends nothing until the password is given.
    Device a(home_a);
    const int before = server.requests();
    std::this_thread::sleep_for(6s);
    EXPECT_EQ(server.requests(), before);
    EXPECT_EQ(a.data("validate_password", {{"password", DEVICE_PASSWORD}}), true);
    EXPECT_TRUE(eventually([&] { return server.requests() > before; }));
    logged += a.stop();
  }

  for (const TempDir* home : {&home_a, &home_b}) {
    const AppFolders folders = folders_of(*home);
    logged += read_file(std::filesystem::path(folders.log_dir) / log::LOG_FILE_NAME);
    const std::string check =
        first_value(std::filesystem::path(folders.data_dir) / "database" / "data.db", "select password from user_settings");
    ASSERT_FALSE(check.empty());
    EXPECT_EQ(logged.find(check), std::string::npos) << "the password check value was logged";
  }
  ASSERT_NE(logged.find("sync_file_info_table"), std::string::npos);
  for (const std::string& secret : {std::string(DEVICE_PASSWORD), server.secret_key(), std::string(STORE_SECRET),
                                    std::string("Credential="), std::string("Signature=")}) {
    EXPECT_EQ(logged.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
}  // namespace orvel_depot_lib::test
