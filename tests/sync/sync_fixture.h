// Shared pieces of the sync tests: the control road of the test sync server, a sync user of each test's
// own, and "devices" — unlocked catalogs of their own (one test home each) set up with the same server
// and account, whose passes the test runs.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/gfile/tables/file_info_table.h"
#include "app/gfile/tables/row_ops.h"
#include "app/settings/sync_config.h"
#include "app/sync/sync_pass.h"
#include "app/sync/sync_status.h"
#include "tests/store/store_fixture.h"
#include "tests/support/catalog_fixture.h"

namespace orvel_depot_lib::test {

inline constexpr const char* DEVICE_PASSWORD = "Sync_pw.77!";

// The test sync server's control road, for one user.
class SyncServer {
 public:
  // A new user named after the running test, with its own rows on the server; `page_rows` sets how many
  // rows a Query answer holds at most (ties at the edge come along).
  explicit SyncServer(int page_rows = 0) : client_("127.0.0.1", service_port("sync_port")) {
    client_.set_default_headers({{"x-control-token", service_text("sync_control_token")}});
    client_.set_read_timeout(30, 0);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    static int made = 0;
    access_key_ = std::string("ovl-") + info->test_suite_name() + "-" + info->name() + "-" + std::to_string(::getpid()) +
                  "-" + std::to_string(++made);
    for (char& c : access_key_) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') c = '-';
    }
    nlohmann::json user{{"access_key", access_key_}, {"secret_key", secret_key_}};
    if (page_rows > 0) user["page_rows"] = page_rows;
    post("/__control/user", user);
  }

  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(service_port("sync_port")) + service_text("sync_path");
  }
  const std::string& access_key() const { return access_key_; }
  const std::string& secret_key() const { return secret_key_; }

  // The rows the server holds for `variant` ("FileInfos", ...), oldest first.
  nlohmann::json rows(const std::string& variant) {
    auto r = client_.Get(("/__control/rows?access_key=" + access_key_ + "&variant=" + variant).c_str());
    EXPECT_TRUE(r && r->status == 200);
    return r && r->status == 200 ? nlohmann::json::parse(r->body) : nlohmann::json::array();
  }
  // Stores rows as given, unchecked.
  void put_rows(const std::string& variant, const nlohmann::json& rows) {
    post("/__control/rows", {{"access_key", access_key_}, {"variant", variant}, {"rows", rows}});
  }
  // The next requests get these replies ({"status", "body", "delay", "close"}) in turn; with `sticky`,
  // the last one stays for every request after.
  void script(const nlohmann::json& replies, bool sticky = false) {
    post("/__control/script", {{"access_key", access_key_}, {"replies", replies}, {"sticky", sticky}});
  }
  void clear_script() { script(nlohmann::json::array()); }
  // Requests this user has made: in all, and by "Query FileInfos" and the like.
  nlohmann::json stats() {
    auto r = client_.Get(("/__control/stats?access_key=" + access_key_).c_str());
    EXPECT_TRUE(r && r->status == 200);
    return r && r->status == 200 ? nlohmann::json::parse(r->body) : nlohmann::json::object();
  }
  int requests() { return stats().value("requests", 0); }
  // The connections that carried this user's sync requests.
  int connections() { return stats().value("connections", 0); }

 private:
  void post(const std::string& path, const nlohmann::json& body) {
    auto r = client_.Post(path.c_str(), body.dump(), "application/json");
    ASSERT_TRUE(r && r->status == 200) << path << ": " << (r ? r->body : "no answer");
  }

  httplib::Client client_;
  std::string access_key_;
  std::string secret_key_ = "ovl-sync-test-secret";
};

// One device: a catalog of its own, unlocked with the shared password (so every device holds the same
// main key, as devices of one account do), with the server's address and the user's keys configured.
class Device {
 public:
  Device(const SyncServer& server) : Device(server.url(), server.access_key(), server.secret_key()) {}
  Device(const std::string& url, const std::string& access_key, const std::string& secret_key) {
    catalog_.unlock(DEVICE_PASSWORD);
    configure(url, access_key, secret_key);
  }

  AppContext& ctx() { return catalog_.ctx(); }
  db::Executor& db() { return catalog_.ctx().db; }

  void configure(const std::string& url, const std::string& access_key, const std::string& secret_key) {
    auto saved = settings::save_sync_config(ctx(), db(), url, access_key, secret_key);
    ASSERT_TRUE(saved) << saved.error().debug();
  }
  // One sync pass.
  void pass() { ASSERT_TRUE(sync::sync_data(ctx(), pass_log_)); }

  // The marks (pull, push) of `table`.
  std::pair<std::uint64_t, std::uint64_t> marks(std::string_view table) {
    auto m = sync::query_sync_status(db(), table);
    EXPECT_TRUE(m);
    return m ? *m : std::pair<std::uint64_t, std::uint64_t>{};
  }
  // Every row of `table`, byte columns opened, ordered by id.
  template <class Row>
  std::vector<Row> all(std::string_view table) {
    auto rows = gfile::select_rows<Row>(db(), "select * from " + std::string(table) + " order by id");
    EXPECT_TRUE(rows) << (rows ? "" : rows.error().debug());
    return rows ? *rows : std::vector<Row>{};
  }
  template <class T>
  T ok(Result<T> r) {
    EXPECT_TRUE(r) << (r ? "" : r.error().debug());
    return r ? std::move(*r) : T{};
  }

 private:
  orvel_depot_lib::testing::TestCatalog catalog_;
  sync::SyncPassLog pass_log_;
};

// A file row with a given id, name and mtime (the row a local change writes).
inline serial::FileInfo file_row(const std::string& id, const std::string& name, std::uint64_t mtime,
                                 std::string pid = "0") {
  serial::FileInfo row;
  row.id = id;
  row.pid = std::move(pid);
  row.file_type = 1;
  row.flags = 0;
  row.mode = 0;
  row.status = 1;
  row.atime = row.ctime = row.mtime = mtime;
  row.size = 10;
  row.store_id = "S1";
  row.name = Bytes(name.begin(), name.end());
  row.media_type = "text/plain";
  row.object_key = id;
  row.src = "";
  return row;
}

}  // namespace orvel_depot_lib::test
