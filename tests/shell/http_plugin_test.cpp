/*
 * Drives the HTTP plugin through PluginHost against a real loopback server. A request is opened
 * under a rid, sent, and its body read by that same rid, with cancel able to interrupt the send.
 * The fixture's grants allow only URLs below the test server's root, and its host caps bodies at
 * 1024 bytes. The tests cover scope checks, redirects, size, cancellation, and limits on the
 * number and age of kept requests.
 */
#include "platform/shell/plugins.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

namespace orvel_depot_lib::shell {
namespace {

using nlohmann::json;

// A plain HTTP server on loopback for the plugin to reach.
class Target {
 public:
  Target() {
    server_.Get("/ok", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("X-A", "1");
      // The byte 0xFF is never valid UTF-8, so this body shows how the plugin turns arbitrary
      // bytes into JSON text.
      res.set_content("hello \xff", "text/plain");
    });
    server_.Get("/redirect", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/ok"); });
    server_.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      // Four times the fixture's 1024-byte limit.
      res.set_content(std::string(4096, 'b'), "text/plain");
    });
    server_.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      // Long enough that a call made 200 ms after the send starts still finds the transfer
      // running.
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      res.set_content("late", "text/plain");
    });
    // Binding before the thread starts makes the port known to url() as soon as the constructor
    // returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop() before the listen loop has begun would be lost, and the destructor's join would hang.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Target() {
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

class HttpPluginTest : public ::testing::Test {
 protected:
  HttpPluginTest()
      : grants_(*GrantList::parse(json{{"windows", {"main"}},
                                       {"permissions",
                                        {{{"identifier", "http.fetch_open"}, {"scope", "http"}},
                                         {{"identifier", "http.fetch_send"}, {"scope", "http"}},
                                         {{"identifier", "http.fetch_read_body"}, {"scope", "http"}},
                                         {{"identifier", "http.fetch_cancel"}, {"scope", "http"}}}},
                                       {"scopes", {{"http", {{"allow", {target_.url("/")}}, {"deny", json::array()}}}}}}
                                      .dump())),
        host_(grants_, events_, {}, {}, HttpPluginLimits{.max_body_bytes = 1024}) {}

  PluginReply call(std::string_view op, json args) { return host_.call("main", op, args); }
  // Opens a GET and returns its rid. A refusal is recorded as a failure but does not stop the
  // test; the caller then goes on with rid 0.
  std::uint64_t open(const std::string& url) {
    auto rid = call("http.fetch_open", {{"method", "GET"}, {"url", url}, {"connectTimeout", 5000}});
    EXPECT_TRUE(rid.has_value()) << rid.error().text;
    return rid ? json::parse(*rid).get<std::uint64_t>() : 0;
  }

  // The order matters: grants_ is built from target_.url(), and host_ from grants_ and events_.
  // Destruction runs in reverse, so the host goes first and the server last.
  Target target_;
  GrantList grants_;
  EventHub events_;
  PluginHost host_;
};

TEST_F(HttpPluginTest, RequestsInsideTheScopeGoOutAndAnswer) {
  const auto rid = open(target_.url("/ok"));
  auto sent = call("http.fetch_send", {{"rid", rid}});
  ASSERT_TRUE(sent.has_value()) << sent.error().text;
  const json answer = json::parse(*sent);
  EXPECT_EQ(answer["status"], 200);
  EXPECT_NE(answer["headers"].dump().find(R"(["X-A","1"])"), std::string::npos);
  auto body = call("http.fetch_read_body", {{"rid", rid}});
  ASSERT_TRUE(body.has_value());
  // The invalid byte arrives as U+FFFD, whose UTF-8 form is EF BF BD.
  EXPECT_EQ(json::parse(*body), "hello \xEF\xBF\xBD");
  EXPECT_FALSE(call("http.fetch_read_body", {{"rid", rid}}).has_value());  // forgotten once read
  EXPECT_FALSE(call("http.fetch_send", {{"rid", 999}}).has_value());
}

TEST_F(HttpPluginTest, AddressesOutsideTheScopeAreRefusedBeforeAnythingGoesOut) {
  const std::string origin_only = target_.url("");  // no "/" after the port: not below the entry
  // The entries differ from the allowed root in port, in host or in scheme, and the last lacks
  // only the trailing slash.
  for (const std::string& url : std::vector<std::string>{"http://127.0.0.1:1/ok", "https://example.com/",
                                                         "file:///etc/passwd", "ftp://127.0.0.1/", origin_only}) {
    SCOPED_TRACE(url);
    auto rid = call("http.fetch_open", {{"method", "GET"}, {"url", url}});
    ASSERT_FALSE(rid.has_value());
    // rfind with position 0 matches only at the start, so this is a prefix test that leaves the
    // rest of the message open.
    EXPECT_EQ(rid.error().text.rfind("plugin operation http.fetch_open", 0), 0u);
  }
  // The URL is in scope here, so the refusal must come from the header value, whose line break
  // would otherwise start a second header.
  auto bad_header = call("http.fetch_open",
                         {{"method", "GET"}, {"url", target_.url("/ok")}, {"headers", {{"X-A", "1\r\nX-B: 2"}}}});
  EXPECT_FALSE(bad_header.has_value());
  EXPECT_FALSE(call("http.fetch_open", {{"method", "BREW"}, {"url", target_.url("/ok")}}).has_value());
}

TEST_F(HttpPluginTest, RedirectsAreNotFollowedAndAnswersAreBounded) {
  auto redirect = call("http.fetch_send", {{"rid", open(target_.url("/redirect"))}});
  ASSERT_TRUE(redirect.has_value());
  // Following the redirect would have given the 200 of /ok instead.
  EXPECT_EQ(json::parse(*redirect)["status"], 302);
  auto big = call("http.fetch_send", {{"rid", open(target_.url("/big"))}});
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().text, "plugin operation http.fetch_send got an answer over the size limit");
}

TEST_F(HttpPluginTest, CancelStopsASendInProgress) {
  const auto rid = open(target_.url("/slow"));
  // Starts as a success value, so the failure checked below must have been written by the sender
  // thread. It is read only after join(), which keeps the two threads from touching it at once.
  PluginReply sent = std::string();
  std::thread sender([&] { sent = call("http.fetch_send", {{"rid", rid}}); });
  // Gives the send time to get under way, so that the cancel meets a running transfer rather than
  // an opened request.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(call("http.fetch_cancel", {{"rid", rid}}).has_value());
  sender.join();
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().text, "plugin operation http.fetch_send was cancelled");
}

TEST_F(HttpPluginTest, ABodyIsReadOnlyOnceItsTransferHasEnded) {
  const auto rid = open(target_.url("/slow"));
  PluginReply sent = std::string();
  std::thread sender([&] { sent = call("http.fetch_send", {{"rid", rid}}); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The rid exists but has no answer yet. This early read must fail without dropping the request,
  // because the same rid is read successfully after the join.
  auto early = call("http.fetch_read_body", {{"rid", rid}});
  ASSERT_FALSE(early.has_value());
  EXPECT_EQ(early.error().text, "plugin operation http.fetch_read_body names no answered request");
  sender.join();
  ASSERT_TRUE(sent.has_value()) << sent.error().text;
  auto body = call("http.fetch_read_body", {{"rid", rid}});
  ASSERT_TRUE(body.has_value()) << body.error().text;
  EXPECT_EQ(json::parse(*body), "late");
}

TEST_F(HttpPluginTest, RequestsKeptWaitingAreBoundedInNumberAndAge) {
  // A separate host with tight limits, sharing the fixture's grants and events.
  PluginHost host(grants_, events_, {}, {},
                  HttpPluginLimits{.max_requests = 3, .idle_lifetime = std::chrono::milliseconds(300)});
  const json args = {{"method", "GET"}, {"url", target_.url("/ok")}};
  const auto first = host.call("main", "http.fetch_open", args);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(host.call("main", "http.fetch_send", {{"rid", json::parse(*first)}}).has_value());  // never read
  // One answered but unread request plus these two unsent ones make three, the maximum, so the
  // next open is refused.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(host.call("main", "http.fetch_open", args).has_value());  // never sent
  auto refused = host.call("main", "http.fetch_open", args);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, "plugin operation http.fetch_open has too many open requests");
  // 400 ms exceeds the 300 ms idle lifetime, so the kept requests expire and make room again.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_TRUE(host.call("main", "http.fetch_open", args).has_value());  // the stale ones are gone
  // Expiry also discards an answer that was received but never read.
  EXPECT_FALSE(host.call("main", "http.fetch_read_body", {{"rid", json::parse(*first)}}).has_value());
}

}  // namespace
}  // namespace orvel_depot_lib::shell
