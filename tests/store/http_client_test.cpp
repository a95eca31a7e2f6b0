#include "platform/http/http_client.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/store/store_fixture.h"

namespace orvel_depot_lib::http {
namespace {

Request get(const std::string& url) {
  Request r;
  r.method = "GET";
  r.url = url;
  return r;
}

Limits plain_http() {
  Limits limits;
  limits.schemes = Schemes::HttpOrHttps;
  return limits;
}

TEST(HttpClient, AServerThatNeverAnswersHitsTheStallLimit) {
  test::SilentListener silent;
  Limits limits = plain_http();
  limits.stall_seconds = 1;
  auto reply = send(get("http://127.0.0.1:" + std::to_string(silent.port()) + "/"), limits);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind(), AppErrorKind::ReqwestError);
  EXPECT_NE(reply.error().source()->text.find("too slow"), std::string::npos) << reply.error().source()->text;
}

TEST(HttpClient, AnExchangeEndsByItsOwnOrItsScopesDeadline) {
  test::TrickleServer trickle;
  const std::string url = "http://127.0.0.1:" + std::to_string(trickle.port()) + "/";
  Limits limits = plain_http();
  limits.deadline_ms = 1000;
  auto own = send(get(url), limits);
  ASSERT_FALSE(own);
  EXPECT_EQ(own.error().kind(), AppErrorKind::ReqwestError);

  Request unbounded = get(url);
  unbounded.deadline_ms = 0;  // the request's own setting in place of the limits'
  const auto scope_end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
  const DeadlineScope scope(scope_end);
  const auto start = std::chrono::steady_clock::now();
  auto scoped = send(unbounded, limits);
  ASSERT_FALSE(scoped);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  // curl counts its timeout in whole milliseconds and may end the exchange just before the scope's end;
  // once that end has passed, nothing goes out.
  std::this_thread::sleep_until(scope_end + std::chrono::milliseconds(5));
  auto after = send(get(url), limits);
  ASSERT_FALSE(after);
  EXPECT_NE(after.error().source()->text.find("deadline passed"), std::string::npos);
  EXPECT_EQ(trickle.requests(), 2);
}

TEST(HttpClient, RepliesOverTheSizeLimitAreRefused) {
  test::LocalServer server([](const auto&, auto& res) { res.set_content(std::string(10'000, 'x'), "text/plain"); },
                           "", "");
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
  Limits limits = plain_http();
  limits.max_reply_bytes = 9'999;
  auto refused = send(get(url), limits);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().source()->text.find("reply larger than 9999 bytes"), std::string::npos);
  limits.max_reply_bytes = 10'000;
  auto accepted = send(get(url), limits);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->body.size(), 10'000u);
}

TEST(HttpClient, RedirectsAreNotFollowedAndOnlyAllowedSchemesAreSpoken) {
  int hits = 0;
  test::LocalServer server(
      [&](const auto&, auto& res) {
        ++hits;
        res.status = 302;
        res.set_header("Location", "/elsewhere");
      },
      "", "");
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
  auto reply = send(get(url), plain_http());
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 302);
  EXPECT_EQ(hits, 1);

  auto https_only = send(get(url), Limits{});
  ASSERT_FALSE(https_only);
  EXPECT_EQ(hits, 1);
  EXPECT_FALSE(send(get("file:///etc/passwd"), plain_http()));
}

TEST(HttpClient, AnUnreadableRootFileFailsInsteadOfFallingBack) {
  const char* before = std::getenv("ORVEL_DEPOT_CA_FILE");
  const std::string saved = before ? before : "";
  setenv("ORVEL_DEPOT_CA_FILE", "/nonexistent/ca.pem", 1);
  auto reply = send(get("https://127.0.0.1:1/"), Limits{});
  ASSERT_FALSE(reply);
  EXPECT_NE(reply.error().source()->text.find("root certificate file cannot be read"), std::string::npos);
  if (before) setenv("ORVEL_DEPOT_CA_FILE", saved.c_str(), 1); else unsetenv("ORVEL_DEPOT_CA_FILE");
}

TEST(HttpClient, RedactedUrlsKeepNeitherUserInfoNorQuery) {
  EXPECT_EQ(redact_url("https://user:pw@h:1/a/b?X-Amz-Signature=s#f"), "https://h:1/a/b");
  EXPECT_EQ(redact_url("https://h/a?x"), "https://h/a");
  EXPECT_EQ(redact_url("https://h"), "https://h");
}

}  // namespace
}  // namespace orvel_depot_lib::http
