#include "app/sync/sync_sender.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <regex>

#include "tests/store/store_fixture.h"

namespace orvel_depot_lib::sync {
namespace {

using test::LocalServer;
using test::LogCapture;
using test::service_port;
using test::service_text;

std::string sync_server_url() {
  return "http://127.0.0.1:" + std::to_string(service_port("sync_port")) + service_text("sync_path");
}

SyncRequest request(SyncCmd cmd, std::string variant, nlohmann::ordered_json rows) {
  SyncRequest r;
  r.cmd = cmd;
  r.variant = std::move(variant);
  r.rows = std::move(rows);
  return r;
}

TEST(SyncSender, RequestBodyIsCompactJson) {
  EXPECT_EQ(*serialize_sync_request(request(SyncCmd::Sync, "FileTags", nlohmann::ordered_json::array())),
            R"({"version":1.0,"cmd":"Sync","data":{"FileTags":[]}})");
}

TEST(SyncSender, TheSyncServerAcceptsSignedRequestsAndRefusesAWrongSignature) {
  const std::string ak = service_text("sync_access_key");
  const std::string sk = service_text("sync_secret_key");
  const std::string id = "01HXTESTROW" + std::to_string(::getpid());
  nlohmann::ordered_json row = {{"id", id}, {"name", "t\xC3\xA9st"}, {"mtime", 1700000000123ull}};
  auto pushed = send_sync_request(sync_server_url(), request(SyncCmd::Sync, "FileStars", {row}), ak, sk);
  ASSERT_TRUE(pushed) << pushed.error().debug();
  EXPECT_EQ(pushed->variant, "Message");

  auto pulled = send_sync_request(sync_server_url(),
                                  request(SyncCmd::Query, "FileStars", {{{"mtime", 1700000000122ull}}}), ak, sk);
  ASSERT_TRUE(pulled) << pulled.error().debug();
  EXPECT_EQ(pulled->variant, "FileStars");
  bool found = false;
  for (const auto& r : pulled->content) found = found || r["id"] == id;
  EXPECT_TRUE(found) << pulled->content.dump();

  for (const auto& [access, secret] : {std::pair{ak, sk + "x"}, std::pair{ak + "x", sk}}) {
    auto refused = send_sync_request(sync_server_url(), request(SyncCmd::Query, "FileStars", {{{"mtime", 0}}}),
                                     access, secret);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().key(), "error.sync.config.unauthorized");
  }
}

TEST(SyncSender, RepliesDecideRetriesAndErrors) {
  struct Reply {
    int status;
    std::string body;
  };
  struct Case {
    std::vector<Reply> replies;
    std::optional<std::string> error;  // message key, or success
    int posts;
    const char* logged = "";
  };
  const std::string null_data = R"({"code":"SUCCESS","msg":null,"data":null})";
  const std::string with_data = R"({"code":"SUCCESS","msg":null,"data":{"FileInfos":[{"id":"a","mtime":5}]}})";
  const Case cases[] = {
      {{{200, null_data}}, "error.sync", 3},
      {{{200, R"({"code":"SUCCESS","msg":null})"}}, "error.sync", 3},
      {{{200, R"({"code":"FAIL","msg":"x","data":{"Message":"busy"}})"}}, std::nullopt, 1},
      {{{500, ""}, {500, ""}, {200, with_data}}, std::nullopt, 3},
      {{{503, ""}}, "error.sync", 3},
      {{{401, ""}}, "error.sync.config.unauthorized", 1},
      {{{200, "not json"}}, "error.sync.result.to.json.error", 1, "sync query to json error "},
      {{{200, with_data + " x"}}, "error.sync.result.to.json.error", 1, "sync query to json error "},
      {{{200, R"({"code":"SUCCESS","msg":null,"data":"FileInfos"})"}}, "error.sync.result.to.json.error", 1},
      {{{200, R"({"code":"SUCCESS","msg":null,"data":{"fileinfos":[]}})"}}, "error.sync.result.to.json.error", 1},
      {{{302, ""}}, "error.sync", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.replies.front().body + " " + std::to_string(c.replies.front().status));
    std::atomic<int> posts = 0;
    std::mutex mutex;
    std::vector<httplib::Headers> seen;
    LocalServer server(
        [&](const httplib::Request& req, httplib::Response& res) {
          std::lock_guard lock(mutex);
          seen.push_back(req.headers);
          const Reply& r = c.replies[std::min<std::size_t>(posts++, c.replies.size() - 1)];
          res.status = r.status;
          if (r.status == 302) res.set_header("Location", "http://127.0.0.1:1/elsewhere");
          res.set_content(r.body, "application/json");
        },
        "", "");
    LogCapture logs;
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/api/sync";
    auto result = send_sync_request(url, request(SyncCmd::Query, "FileInfos", {{{"mtime", 0}}}), "ak", "sk");
    EXPECT_EQ(posts, c.posts);
    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().key(), *c.error);
    } else {
      EXPECT_TRUE(result) << result.error().debug();
    }
    EXPECT_NE(logs.text().find(c.logged), std::string::npos);
    EXPECT_NE(logs.text().find("rsp status " + std::to_string(c.replies.front().status)), std::string::npos);
    EXPECT_EQ(logs.text().find("HMAC-SHA256"), std::string::npos);
    for (const auto& headers : seen) {
      EXPECT_EQ(headers.find("content-type")->second, "application/json");
      EXPECT_TRUE(std::regex_match(headers.find("x-ovl-date")->second, std::regex(R"(\d{4}-\d{2}-\d{2})")));
      EXPECT_EQ(headers.find("x-ovl-content-sha256")->second.size(), 64u);
      EXPECT_TRUE(headers.find("Authorization")->second.starts_with("HMAC-SHA256 Credential=ak/"));
    }
  }
}

TEST(SyncSender, UnusableAddressesSendNothing) {
  test::SilentListener silent;
  for (const std::string url : {"http://example.com:8080/x", "ftp://127.0.0.1:2121/x", "not a url",
                                "http://127.0.0.1/x"}) {
    SCOPED_TRACE(url);
    auto result = send_sync_request(url, request(SyncCmd::Query, "Settings", {{{"mtime", 0}}}), "a", "b");
    EXPECT_EQ(result.error().key(), "error.sync");
  }
  auto refused = send_sync_request("http://127.0.0.1:" + std::to_string(test::closed_port()) + "/x",
                                   request(SyncCmd::Query, "Settings", {{{"mtime", 0}}}), "a", "b");
  EXPECT_EQ(refused.error().kind(), AppErrorKind::ReqwestError);
}

TEST(SyncSender, HandleSyncReqUsesTheConfiguredAddressWithoutItsQuery) {
  std::mutex mutex;
  std::vector<std::string> targets;
  LocalServer server(
      [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        targets.push_back(req.path + (req.params.empty() ? "" : "?q"));
        res.set_content(R"({"code":"SUCCESS","msg":null,"data":{"Settings":[]}})", "application/json");
      },
      "", "");
  const std::string url = "http://user:pw@127.0.0.1:" + std::to_string(server.port()) + "/api/sync?token=1#f";
  SyncConfigLoader config = [&] { return Result<SyncConfig>(SyncConfig{url, "ak", "sk", std::nullopt}); };
  std::vector<std::string> applied;
  SyncResultHandler apply = [&](const SyncResultData& data) {
    applied.push_back(data.variant);
    return Result<void>();
  };
  ASSERT_TRUE(handle_sync_req(config, apply, request(SyncCmd::Query, "Settings", {{{"mtime", 0}}})));
  ASSERT_TRUE(send_sync_request("http://127.0.0.1:" + std::to_string(server.port()) + "/api/sync?token=1",
                                request(SyncCmd::Query, "Settings", {{{"mtime", 0}}}), "ak", "sk"));
  EXPECT_EQ(targets, (std::vector<std::string>{"/api/sync", "/api/sync?q"}));
  EXPECT_EQ(applied, std::vector<std::string>{"Settings"});

  SyncConfigLoader none = [] { return Result<SyncConfig>(AppError(AppErrorKind::SyncConfigNotExistsError)); };
  EXPECT_TRUE(handle_sync_req(none, apply, request(SyncCmd::Query, "Settings", {{{"mtime", 0}}})));
  EXPECT_EQ(applied.size(), 1u);
}

}  // namespace
}  // namespace orvel_depot_lib::sync
