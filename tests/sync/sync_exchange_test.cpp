// The transfer rules of sync exchanges: no overall deadline (a slow but steady reply arrives, a silent
// server fails by the stall limit) and a connection of its own for every attempt.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/gfile/tables/file_star_table.h"
#include "app/sync/sync_sender.h"
#include "tests/sync/sync_fixture.h"

namespace orvel_depot_lib::test {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Sync's own limits with every time divided by `factor`: the same rules, run faster.
http::Limits faster(http::Limits limits, long factor) {
  limits.connect_timeout_ms /= factor;
  limits.stall_seconds = std::max(1L, limits.stall_seconds / factor);
  limits.deadline_ms /= factor;
  return limits;
}

constexpr long FACTOR = 60;  // a stall window of 1 s

serial::SyncRequest query() {
  return {.cmd = serial::SyncCmd::Query, .data = std::vector<serial::FileStar>{{.mtime = 0}}};
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(SyncExchange, ASlowButSteadyReplyArrives) {
  const http::Limits limits = faster(sync::sync_limits(), FACTOR);
  ASSERT_EQ(limits.stall_seconds, 1);
  // A reply that trickles in over about 3 s, a piece every 250 ms: never a stall, and longer than
  // twice the stall window.
  constexpr int PIECES = 12;
  const std::string head = R"({"code":"SUCCESS","msg":null,"data":{"Message":")";
  const std::string tail = R"("}})";
  LocalServer trickle(
      [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/json",
                                         [&, sent = 0](std::size_t, httplib::DataSink& sink) mutable {
                                           if (sent == 0) sink.write(head.data(), head.size());
                                           if (sent == PIECES) {
                                             sink.write(tail.data(), tail.size());
                                             sink.done();
                                             return true;
                                           }
                                           std::this_thread::sleep_for(std::chrono::milliseconds(250));
                                           ++sent;
                                           return sink.write("xxxx", 4);
                                         });
      },
      "", "");
  const auto start = Clock::now();
  auto arrived = sync::send_sync_request("http://127.0.0.1:" + std::to_string(trickle.port()) + "/api/sync",
                                         query(), "ak", "sk", limits);
  ASSERT_TRUE(arrived) << arrived.error().debug();
  EXPECT_EQ(std::get<std::string>(*arrived), std::string(4 * PIECES, 'x'));
  EXPECT_GE(seconds_since(start), 2.0 * limits.stall_seconds);
}

TEST(SyncExchange, ASilentServerFailsByTheStallLimit) {
  const http::Limits limits = faster(sync::sync_limits(), FACTOR);
  SilentListener silent;
  const auto start = Clock::now();
  auto stalled = sync::send_sync_request("http://127.0.0.1:" + std::to_string(silent.port()) + "/api/sync",
                                         query(), "ak", "sk", limits);
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().kind(), AppErrorKind::ReqwestError);
  EXPECT_NE(stalled.error().debug().find("too slow"), std::string::npos) << stalled.error().debug();
  // curl averages the speed over its last few seconds, the request it sent included.
  EXPECT_LT(seconds_since(start), 15.0);
}

TEST(SyncExchange, EveryAttemptAndEveryRequestOfAPassOpensItsOwnConnection) {
  SyncServer server;  // keeps connections alive, as most servers do
  Device a(server);
  a.ok(gfile::FileStarTable::insert(
      a.db(),
      serial::FileStar{.id = "STAR1", .file_id = "F", .ctime = 1, .mtime = 1'760'000'000'000ull, .src = ""}));
  // The first Query is answered 500 twice, then normally: three attempts.
  server.script(json::array({{{"status", 500}, {"body", ""}}, {{"status", 500}, {"body", ""}}}));
  a.pass();
  EXPECT_EQ(server.rows("FileStars").size(), 1u);
  // Five Queries (the first in three attempts) and one push.
  EXPECT_EQ(server.requests(), 8);
  EXPECT_EQ(server.connections(), server.requests());
}

}  // namespace
}  // namespace orvel_depot_lib::test
