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

using serial::SyncCmd;

// A pull: one row whose only field is the mtime mark.
serial::SyncRequest query(std::uint64_t mtime) {
  return {.cmd = SyncCmd::Query, .data = std::vector<serial::FileStar>{{.mtime = mtime}}};
}

TEST(SyncSender, TheSyncServerAcceptsSignedRequestsAndRefusesAWrongSignature) {
  const std::string ak = service_text("sync_access_key");
  const std::string sk = service_text("sync_secret_key");
  const std::string id = "01HXTESTROW" + std::to_string(::getpid());
  serial::FileStar row{.id = id, .file_id = "f\xC3\xA9", .ctime = 1, .mtime = 1700000000123ull, .src = ""};
  serial::SyncRequest push{.cmd = SyncCmd::Sync, .data = std::vector<serial::FileStar>{row}};
  auto pushed = send_sync_request(sync_server_url(), push, ak, sk);
  ASSERT_TRUE(pushed) << pushed.error().debug();
  EXPECT_EQ(pushed->index(), 0u);  // Message

  auto pulled = send_sync_request(sync_server_url(), query(1700000000122ull), ak, sk);
  ASSERT_TRUE(pulled) << pulled.error().debug();
  const auto* stars = std::get_if<std::vector<serial::FileStar>>(&*pulled);
  ASSERT_NE(stars, nullptr);
  EXPECT_NE(std::find(stars->begin(), stars->end(), row), stars->end());

  for (const auto& [access, secret] : {std::pair{ak, sk + "x"}, std::pair{ak + "x", sk}}) {
    auto refused = send_sync_request(sync_server_url(), query(0),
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
    auto result = send_sync_request(url, query(0), "ak", "sk");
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

// A reply beyond the 64 MiB a sync answer may hold is refused while it arrives: an error, no retry, and
// nothing of it is parsed.
TEST(SyncSender, AnOversizedReplyIsRefusedOnce) {
  const std::string prefix = R"({"code":"SUCCESS","msg":null,"data":{"Message":")";
  const std::string body = prefix + std::string((64u << 20) - prefix.size() + 1, 'x') + R"("}})";
  std::atomic<int> posts = 0;
  LocalServer server(
      [&](const httplib::Request&, httplib::Response& res) {
        ++posts;
        res.set_content(body, "application/json");
      },
      "", "");
  LogCapture logs;
  auto result = send_sync_request("http://127.0.0.1:" + std::to_string(server.port()) + "/api/sync", query(0), "ak", "sk");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), AppErrorKind::ReqwestError);
  EXPECT_NE(result.error().debug().find("reply larger than 67108864 bytes"), std::string::npos) << result.error().debug();
  EXPECT_EQ(posts, 1);
}

TEST(SyncSender, UnusableAddressesSendNothing) {
  test::SilentListener silent;
  for (const std::string url : {"http://example.com:8080/x", "ftp://127.0.0.1:2121/x", "not a url",
                                "http://127.0.0.1/x"}) {
    SCOPED_TRACE(url);
    auto result = send_sync_request(url, query(0), "a", "b");
    EXPECT_EQ(result.error().key(), "error.sync");
  }
  auto refused = send_sync_request("http://127.0.0.1:" + std::to_string(test::closed_port()) + "/x",
                                   query(0), "a", "b");
  EXPECT_EQ(refused.error().kind(), AppErrorKind::ReqwestError);
}

TEST(SyncSender, OnlyTheCheckedHostIsEverContacted) {
  std::atomic<int> checked_hits = 0, other_hits = 0;
  const auto answer = [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"code":"SUCCESS","msg":null,"data":{"Settings":[]}})", "application/json");
  };
  LocalServer checked([&](const auto& req, auto& res) {
    ++checked_hits;
    answer(req, res);
  }, "", "");
  LocalServer other([&](const auto& req, auto& res) {
    ++other_hits;
    answer(req, res);
  }, "", "", "127.0.0.2");
  const std::string here = "127.0.0.1:" + std::to_string(checked.port());
  const std::string there = "127.0.0.2:" + std::to_string(other.port());
  for (const std::string& url : {"http://127.0.0.1:9\\@" + there + "/api/sync",
                                 "http://" + here + "\\@" + there + "/api/sync",
                                 "http://" + here + "\\api\\sync",
                                 "http://user:pw@" + here + "/api/sync",
                                 "http://" + there + "@" + here + "/api/sync"}) {
    SCOPED_TRACE(url);
    auto refused = send_sync_request(url, query(0), "ak", "sk");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().key(), "error.sync");
  }
  EXPECT_EQ(checked_hits, 0);
  EXPECT_EQ(other_hits, 0);
  ASSERT_TRUE(send_sync_request("http://" + here + "/api/./sync", query(0), "ak", "sk"));
  EXPECT_EQ(checked_hits, 1);
  EXPECT_EQ(other_hits, 0);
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
  SyncConfigLoader config = [&] {
    return Result<serial::SyncConfig>(serial::SyncConfig{.url = url, .access_key = "ak", .secret_key = "sk"});
  };
  std::vector<std::size_t> applied;
  SyncResultHandler apply = [&](const serial::SyncResultData& data) {
    applied.push_back(data.index());
    return Result<void>();
  };
  ASSERT_TRUE(handle_sync_req(config, apply, query(0)));
  ASSERT_TRUE(send_sync_request("http://127.0.0.1:" + std::to_string(server.port()) + "/api/sync?token=1", query(0),
                                "ak", "sk"));
  EXPECT_EQ(targets, (std::vector<std::string>{"/api/sync", "/api/sync?q"}));
  EXPECT_EQ(applied, std::vector<std::size_t>{6});  // Settings

  // A configuration that cannot be read or used at send time fails the exchange, so that no caller takes
  // the rows for sent.
  const std::pair<Result<serial::SyncConfig>, const char*> unusable[] = {
      {AppError(AppErrorKind::SyncConfigNotExistsError), "error.sync.config.not.exists"},
      {AppError::db("disk I/O error"), "error.db"},
      {serial::SyncConfig{.url = "not a url", .access_key = "ak", .secret_key = "sk"},
       "error.sync.config.invalid.url"},
  };
  for (const auto& [loaded, key] : unusable) {
    SCOPED_TRACE(key);
    auto result = handle_sync_req([&] { return loaded; }, apply, query(0));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().key(), key);
  }
  EXPECT_EQ(applied.size(), 1u);
  EXPECT_EQ(targets.size(), 2u);
}

}  // namespace
}  // namespace orvel_depot_lib::sync
