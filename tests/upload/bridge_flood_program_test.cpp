// The program started with the common desktop soft limit of 1,024 open files, against a local process
// that keeps 1,100 connections to its bridge open without ever sending a byte (each opened anew when the
// bridge closes it): the page's commands are still answered and an upload queued meanwhile ends done.
#include <poll.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "platform/runtime/open_files.h"
#include "tests/shell/raw_socket.h"
#include "tests/upload/program_fixture.h"

namespace orvel_depot_lib::test {
namespace {

constexpr int FLOOD_CONNECTIONS = 1100;
// Longer than the bridge's head limit, so that the flood also reopens what that limit closes.
constexpr auto FLOOD_AT_LEAST = 8s;
constexpr int BASELINE_CALLS = 40;

// FLOOD_CONNECTIONS token-less idle connections to a port, held on a thread of their own until the
// flood is stopped; every one the bridge closes is opened again at once.
class IdleFlood {
 public:
  explicit IdleFlood(int port) : port_(port), thread_([this] { run(); }) {}
  ~IdleFlood() { stop(); }

  // Waits (bounded) until every connection was opened once; whether they all were.
  bool wait_until_open(std::chrono::milliseconds wait) const {
    return orvel_depot_lib::testing::eventually([&] { return opened_ >= FLOOD_CONNECTIONS; }, wait);
  }
  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int opened() const { return opened_; }

 private:
  void run() {
    std::vector<pollfd> fds(FLOOD_CONNECTIONS, pollfd{-1, POLLIN, 0});
    while (!stopping_) {
      for (pollfd& p : fds) {
        // The flood never expects a byte: anything readable means the bridge closed the connection.
        if (p.fd >= 0 && p.revents == 0) continue;
        if (p.fd >= 0) ::close(p.fd);
        p.fd = orvel_depot_lib::testing::connect_loopback(port_);
        p.revents = 0;
        ++opened_;
      }
      ::poll(fds.data(), fds.size(), 100);
    }
    for (const pollfd& p : fds) {
      if (p.fd >= 0) ::close(p.fd);
    }
  }

  const int port_;
  std::atomic<bool> stopping_ = false;
  std::atomic<int> opened_ = 0;
  std::thread thread_;
};

struct Percentiles {
  double p50_ms = 0;
  double p99_ms = 0;
};

Percentiles percentiles(std::vector<double> ms) {
  if (ms.empty()) return {};
  std::sort(ms.begin(), ms.end());
  const auto at = [&](double q) { return ms[static_cast<std::size_t>(q * static_cast<double>(ms.size() - 1))]; };
  return {at(0.50), at(0.99)};
}

class BridgeFlood : public SetUpProgram {
 protected:
  void SetUp() override {
    // The test holds the flood's connections itself.
    ASSERT_TRUE(runtime::raise_open_files_limit());
    open_files_soft_limit_ = 1024;
    SetUpProgram::SetUp();
  }

  // need_password on a connection of its own, as a page sends it once its kept-alive connection was
  // closed: the time to its answer in milliseconds, or none without an answer.
  std::optional<double> timed_need_password() {
    const auto start = std::chrono::steady_clock::now();
    auto r = run_->post("need_password", nlohmann::json::object());
    if (!r || r->status != 200) {
      ADD_FAILURE() << "need_password got no answer: " << (r ? std::to_string(r->status) : httplib::to_string(r.error()));
      return std::nullopt;
    }
    EXPECT_EQ(nlohmann::json::parse(r->body, nullptr, false).value("code", ""), "SUCCESS") << r->body;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
};

TEST_F(BridgeFlood, IdleConnectionsOfALocalProcessStarveNeitherCommandsNorUploads) {
  std::vector<double> quiet;
  for (int i = 0; i < BASELINE_CALLS; ++i) {
    const auto took = timed_need_password();
    ASSERT_TRUE(took) << "call " << i << " without the flood got no answer";
    quiet.push_back(*took);
  }

  IdleFlood flood(run_->port());
  ASSERT_TRUE(flood.wait_until_open(60s));
  const auto flood_began = std::chrono::steady_clock::now();
  const std::string id = start_upload("during-flood.bin", 5'000'000);
  ASSERT_FALSE(id.empty());
  std::vector<double> flooded;
  int unanswered = 0;
  std::string status;
  // Commands go on until the upload has ended (done or failed) and the flood has lasted its time.
  const auto give_up = flood_began + 180s;
  while (std::chrono::steady_clock::now() < give_up) {
    if (const auto took = timed_need_password()) flooded.push_back(*took);
    else ++unanswered;
    status = catalog_.scalar("select status from file_upload_task where file_id = '" + id + "'");
    if ((status == "1" || status == "8") && std::chrono::steady_clock::now() - flood_began >= FLOOD_AT_LEAST) break;
  }
  flood.stop();

  const Percentiles before = percentiles(quiet);
  const Percentiles during = percentiles(flooded);
  std::printf("need_password without the flood: p50 %.2f ms, p99 %.2f ms (%d calls)\n", before.p50_ms, before.p99_ms,
              BASELINE_CALLS);
  std::printf("need_password under the flood:   p50 %.2f ms, p99 %.2f ms (%zu calls, %d connections opened)\n",
              during.p50_ms, during.p99_ms, flooded.size(), flood.opened());
  EXPECT_EQ(unanswered, 0);
  EXPECT_FALSE(flooded.empty());
  EXPECT_EQ(status, "1") << catalog_.scalar("select err_msg from file_upload_task where file_id = '" + id + "'");
  const std::string log = run_->output();
  EXPECT_EQ(log.find("unable to open database file"), std::string::npos);
  EXPECT_EQ(log.find("Too many open files"), std::string::npos);
}

}  // namespace
}  // namespace orvel_depot_lib::test
