#include "platform/http/http_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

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

using test::KeptAliveServer;

// Threads that come and go, as each file's fetcher starts its own, and run at once against two servers:
// every request gets its own server's reply, and each server sees no more connections than requests ran
// at once, however many rounds of threads there were.
TEST(HttpClient, RequestsOfAnyThreadReuseTheConnectionsEarlierOnesLeftOpen) {
  const auto echo = [](const char* who) {
    return [who](int, const std::string& line) -> std::optional<KeptAliveServer::Answer> {
      return KeptAliveServer::Answer{KeptAliveServer::reply(200, who + line.substr(4, line.find(' ', 4) - 4))};
    };
  };
  KeptAliveServer first(echo("first")), second(echo("second"));
  constexpr int THREADS = 6, ROUNDS = 8, EACH = 4;
  const std::uint64_t before = connections_opened();
  for (int round = 0; round < ROUNDS; ++round) {
    std::vector<std::thread> threads;
    std::atomic<int> wrong = 0;
    for (int t = 0; t < THREADS; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < EACH; ++i) {
          const bool to_first = (t + i) % 2 == 0;
          const std::string path = "/r" + std::to_string(round) + "t" + std::to_string(t) + "i" + std::to_string(i);
          auto reply = send(get((to_first ? first : second).url(path)), plain_http());
          if (!reply || reply->body != (to_first ? "first" : "second") + path) ++wrong;
        }
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong, 0) << "round " << round;
  }
  EXPECT_EQ(first.requests() + second.requests(), THREADS * ROUNDS * EACH);
  EXPECT_LE(first.connections(), THREADS);
  EXPECT_LE(second.connections(), THREADS);
  EXPECT_EQ(connections_opened() - before, static_cast<std::uint64_t>(first.connections() + second.connections()));
}

// A handle that served earlier requests carries none of their settings: each request's own limits hold.
TEST(HttpClient, AKeptConnectionStillFollowsNoRedirectAndEndsAStall) {
  KeptAliveServer server([](int, const std::string& line) -> std::optional<KeptAliveServer::Answer> {
    if (line.starts_with("GET /redirect")) return KeptAliveServer::Answer{KeptAliveServer::reply(302, "", "Location: /ok\r\n")};
    if (line.starts_with("GET /stall")) {
      // Announces a body it never sends.
      return KeptAliveServer::Answer{"HTTP/1.1 200 X\r\nContent-Length: 100\r\n\r\n", KeptAliveServer::Then::Stall};
    }
    return KeptAliveServer::Answer{KeptAliveServer::reply(200, "ok")};
  });
  Limits limits = plain_http();
  limits.stall_seconds = 1;
  ASSERT_TRUE(send(get(server.url("/ok")), limits));
  auto redirected = send(get(server.url("/redirect")), limits);
  ASSERT_TRUE(redirected);
  EXPECT_EQ(redirected->status, 302);
  EXPECT_EQ(server.requests(), 2);
  auto stalled = send(get(server.url("/stall")), limits);
  ASSERT_FALSE(stalled);
  EXPECT_NE(stalled.error().source()->text.find("too slow"), std::string::npos) << stalled.error().source()->text;
  EXPECT_EQ(server.connections(), 1) << "all three went over the kept connection";
  // The same handle under limits that allow https only: the plain address is refused before it goes out.
  ASSERT_TRUE(send(get(server.url("/ok")), limits));
  EXPECT_FALSE(send(get(server.url("/ok")), Limits{}));
  EXPECT_EQ(server.requests(), 4);
}

// The store closing a kept connection: while idle, the next request finds it closed and connects afresh;
// under a request whose body cannot be sent again, that request fails as a transport failure (never as
// a reply), and the one after it connects afresh.
TEST(HttpClient, AKeptConnectionTheStoreClosedFailsOnlyTheRequestItDroppedUnder) {
  KeptAliveServer server([](int nth, const std::string& line) -> std::optional<KeptAliveServer::Answer> {
    if (line.starts_with("GET /then-close")) return KeptAliveServer::Answer{KeptAliveServer::reply(200, "a"), KeptAliveServer::Then::Close};
    if (line.starts_with("PUT") && nth > 0) return std::nullopt;
    return KeptAliveServer::Answer{KeptAliveServer::reply(200, "b")};
  });
  const std::uint64_t before = connections_opened();
  ASSERT_TRUE(send(get(server.url("/then-close")), plain_http()));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the close reaches the client
  auto afresh = send(get(server.url("/after-close")), plain_http());
  ASSERT_TRUE(afresh);
  EXPECT_EQ(afresh->body, "b");
  EXPECT_EQ(server.connections(), 2);

  Request put;
  put.method = "PUT";
  put.url = server.url("/dropped");
  put.body_size = 256 * 1024;
  put.source = [left = put.body_size](std::span<char> buffer) mutable -> Expected<std::size_t, std::string> {
    const std::size_t n = std::min<std::uint64_t>(buffer.size(), left);
    std::fill_n(buffer.data(), n, 'x');
    left -= n;
    return n;
  };
  auto dropped = send(put, plain_http());
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error().kind(), AppErrorKind::ReqwestError);

  auto next = send(get(server.url("/next")), plain_http());
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, "b");
  // curl may have opened a connection for a retry of its own that it then found it could not make.
  EXPECT_EQ(connections_opened() - before, static_cast<std::uint64_t>(server.connections()));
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
