// A command round trip over the loopback bridge, reported as latency percentiles (counters):
//   - RoundTrip: need_password from 8 concurrent clients, 10,000 calls in all, each client on one
//     kept-alive connection;
//   - UnderFlood: for 30 s, the page's need_password every 100 ms, each on a connection of its own and
//     timed from when it was due, while 60 connections repeat a token-less request every 4 s and 300 send
//     their head one header line a second (each opened anew when the bridge closes it). Commands still
//     waiting when the flood ends are timed to their answer after it; "failed" counts those that got none.
//     flood_open_least / flood_open_most: how many of the flood's connections the bridge held open,
//     sampled each second; flood_opened: how many connections the flood opened meanwhile. With flood:0 the same commands go
//     out with no flood, for what a command on a fresh connection costs by itself. With flood:2 the flood is
//     1,100 connections that never send a byte, each opened anew within 100 ms when the bridge closes it.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

#include "app/app_folders.h"
#include "app/shell_app.h"
#include "platform/runtime/open_files.h"
#include "tests/shell/raw_socket.h"

namespace {

using namespace orvel_depot_lib;

constexpr int CLIENTS = 8;
constexpr int CALLS = 10000;

const std::string NEED_PASSWORD_CALL = R"({"cmd":"need_password","args":{}})";

// The program's shell on a home of its own under /tmp, removed at the end.
class BenchShell {
 public:
  BenchShell() {
    // Both ends of every flood connection are descriptors of this one process.
    (void)runtime::raise_open_files_limit();
    char pattern[] = "/tmp/ovd-bench-XXXXXX";
    root_ = ::mkdtemp(pattern);
    const AppFolders folders = resolve_app_folders([&](std::string_view name) -> std::optional<std::string> {
      if (name == HOME_OVERRIDE_VARIABLE) return root_;
      return std::nullopt;
    });
    create_app_folders(folders);
    auto app = ShellApp::start(*shell::build_app_context(), folders);
    if (app) app_ = std::move(*app);
    else error_ = app.error();
  }
  ~BenchShell() {
    app_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  // True once the shell runs; otherwise the benchmark is skipped with the reason.
  bool started_or_skip(benchmark::State& state) const {
    if (app_ == nullptr) state.SkipWithError(error_.c_str());
    return app_ != nullptr;
  }
  int port() const { return app_->bridge().port(); }
  std::string token() const { return app_->bridge().token(); }

 private:
  std::string root_;
  std::string error_;
  std::unique_ptr<ShellApp> app_;
};

void report(benchmark::State& state, std::vector<double> micros) {
  std::sort(micros.begin(), micros.end());
  if (micros.empty()) return;
  const auto at = [&](double q) { return micros[static_cast<std::size_t>(q * (micros.size() - 1))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = micros.back();
  state.counters["calls"] = static_cast<double>(micros.size());
}

void BM_BridgeNeedPasswordRoundTrip(benchmark::State& state) {
  BenchShell shell;
  if (!shell.started_or_skip(state)) return;
  const int port = shell.port();
  const std::string token = shell.token();
  const std::string& body = NEED_PASSWORD_CALL;

  std::vector<double> micros;
  for (auto _ : state) {
    std::vector<std::vector<double>> per_client(CLIENTS);
    std::vector<std::thread> clients;
    for (int c = 0; c < CLIENTS; ++c) {
      clients.emplace_back([&, c] {
        httplib::Client client("127.0.0.1", port);
        client.set_keep_alive(true);
        client.set_tcp_nodelay(true);
        client.set_default_headers({{"X-Orvel-Token", token}});
        for (int i = c; i < CALLS; i += CLIENTS) {
          const auto start = std::chrono::steady_clock::now();
          auto r = client.Post("/__ovd/ipc", body, "application/json");
          const auto end = std::chrono::steady_clock::now();
          if (!r || r->status != 200) std::abort();
          per_client[c].push_back(std::chrono::duration<double, std::micro>(end - start).count());
        }
      });
    }
    for (auto& t : clients) t.join();
    micros.clear();
    for (auto& v : per_client) micros.insert(micros.end(), v.begin(), v.end());
  }
  report(state, std::move(micros));
}

// One hostile connection: what it sends on a connection of its own, what it sends on each later tick,
// and how often it ticks.
struct Hostile {
  std::string opening;
  std::string again;
  std::chrono::milliseconds every;
  std::chrono::steady_clock::time_point next;
  int fd = -1;
};

// Reads and drops whatever the bridge sent; false once it closed the connection.
bool drop_answers(int fd) {
  char buffer[4096];
  while (true) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

// How many of the flood's connections the bridge holds open, counted on the bridge's side: established
// sockets on the bridge's port whose peer is one of the flood's sockets (/proc/net/tcp, IPv4 loopback).
// A connection the bridge closed no longer counts, whatever the flood's side still holds.
struct FloodCensus {
  std::atomic<bool> counting = false;
  int least = std::numeric_limits<int>::max();
  int most = 0;
  int samples = 0;
  int opened = 0;  // connections the flood opened while counting, first ones and reopened ones
};

int local_port(int fd) {
  sockaddr_in addr{};
  socklen_t size = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) != 0) return -1;
  return ntohs(addr.sin_port);
}

int flood_open_at_bridge(int port, const std::vector<Hostile>& hostile) {
  std::unordered_set<int> flood_ports;
  for (const auto& h : hostile) {
    if (h.fd >= 0) flood_ports.insert(local_port(h.fd));
  }
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  int open = 0;
  constexpr unsigned ESTABLISHED = 1;
  while (std::getline(table, line)) {
    unsigned local_address = 0, local = 0, remote_address = 0, remote = 0, state = 0;
    if (std::sscanf(line.c_str(), " %*u: %8X:%4X %8X:%4X %2X", &local_address, &local, &remote_address, &remote,
                    &state) != 5) {
      continue;
    }
    if (static_cast<int>(local) == port && state == ESTABLISHED && flood_ports.contains(static_cast<int>(remote))) ++open;
  }
  return open;
}

// Keeps every hostile connection to its schedule until `stop`: on each tick a connection sends `again`,
// or, when the bridge has closed it, opens anew and sends `opening`. Answers are read as they come, so
// neither reading nor a slow tick ever pushes the next one back. While `census.counting`, the flood's
// connections open at the bridge are counted once a second.
void harass(int port, std::vector<Hostile>& hostile, const std::atomic<bool>& stop, FloodCensus& census) {
  std::vector<pollfd> watched(hostile.size());
  auto next_count = std::chrono::steady_clock::now();
  while (!stop) {
    const auto now = std::chrono::steady_clock::now();
    if (census.counting && now >= next_count) {
      const int open = flood_open_at_bridge(port, hostile);
      census.least = std::min(census.least, open);
      census.most = std::max(census.most, open);
      ++census.samples;
      next_count = now + std::chrono::seconds(1);
    }
    auto next_tick = now + std::chrono::milliseconds(20);
    for (auto& h : hostile) {
      if (now >= h.next) {
        if (h.fd < 0) {
          h.fd = testing::connect_loopback(port);
          if (h.fd >= 0) testing::send_all(h.fd, h.opening);
          if (census.counting) ++census.opened;
        } else {
          testing::send_all(h.fd, h.again);
        }
        h.next += h.every;
      }
      next_tick = std::min(next_tick, h.next);
    }
    for (std::size_t i = 0; i < hostile.size(); ++i) watched[i] = pollfd{hostile[i].fd, POLLIN, 0};
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_tick - std::chrono::steady_clock::now());
    ::poll(watched.data(), watched.size(), static_cast<int>(std::max<std::int64_t>(wait.count(), 0)));
    for (std::size_t i = 0; i < hostile.size(); ++i) {
      if (watched[i].fd < 0 || watched[i].revents == 0) continue;
      if (!drop_answers(hostile[i].fd)) {
        ::close(hostile[i].fd);
        hostile[i].fd = -1;
      }
    }
  }
  for (auto& h : hostile) {
    if (h.fd >= 0) ::close(h.fd);
  }
}

// 60 connections repeating a token-less request every 4 s and 300 sending their head one header line a
// second, their ticks spread evenly over the interval.
std::vector<Hostile> flood(int port) {
  using namespace std::chrono_literals;
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  const std::string refused = "GET /x HTTP/1.1\r\n" + host + "\r\n";
  const std::string slow_start = "GET / HTTP/1.1\r\n" + host;
  const auto start = std::chrono::steady_clock::now();
  std::vector<Hostile> hostile;
  for (int i = 0; i < 60; ++i) {
    hostile.push_back({.opening = refused, .again = refused, .every = 4s, .next = start + i * 4000ms / 60});
  }
  for (int i = 0; i < 300; ++i) {
    hostile.push_back({.opening = slow_start, .again = "X-Slow: 1\r\n", .every = 1s, .next = start + i * 1000ms / 300});
  }
  return hostile;
}

// 1,100 connections that send nothing, each opened anew within 100 ms of the bridge closing it.
std::vector<Hostile> idle_flood() {
  using namespace std::chrono_literals;
  const auto start = std::chrono::steady_clock::now();
  std::vector<Hostile> hostile;
  for (int i = 0; i < 1100; ++i) {
    hostile.push_back({.opening = "", .again = "", .every = 100ms, .next = start + i * 100ms / 1100});
  }
  return hostile;
}

// A page's command on a connection of its own, as a browser sends it once the bridge has closed its idle
// kept-alive connection: the time from when it was due to its answer, or nothing without one.
std::optional<double> page_command(int port, const std::string& token, std::chrono::steady_clock::time_point due) {
  httplib::Client page("127.0.0.1", port);
  page.set_keep_alive(false);
  page.set_tcp_nodelay(true);
  page.set_connection_timeout(120, 0);
  page.set_read_timeout(120, 0);
  page.set_default_headers({{"X-Orvel-Token", token}});
  auto r = page.Post("/__ovd/ipc", NEED_PASSWORD_CALL, "application/json");
  if (!r || r->status != 200) return std::nullopt;
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - due).count();
}

void BM_BridgeCommandUnderFlood(benchmark::State& state) {
  using namespace std::chrono_literals;
  BenchShell shell;
  if (!shell.started_or_skip(state)) return;
  const int port = shell.port();
  const std::string token = shell.token();
  constexpr auto HELD = 30s;
  constexpr auto EVERY = 100ms;
  std::vector<double> micros;
  double failed = 0;
  for (auto _ : state) {
    std::vector<Hostile> hostile = state.range(0) == 1   ? flood(port)
                                   : state.range(0) == 2 ? idle_flood()
                                                         : std::vector<Hostile>{};
    std::atomic<bool> stop = false;
    FloodCensus census;
    std::thread attacker([&] { harass(port, hostile, stop, census); });
    // Every hostile connection open and at it before the page's first command.
    if (!hostile.empty()) std::this_thread::sleep_for(4s);
    census.counting = true;

    // The page's commands go out on time whether or not earlier ones were answered.
    std::vector<std::optional<double>> took(HELD / EVERY);
    std::vector<std::thread> commands;
    const auto begin = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < took.size(); ++i) {
      const auto due = begin + i * EVERY;
      std::this_thread::sleep_until(due);
      commands.emplace_back([&, i, due] { took[i] = page_command(port, token, due); });
    }
    std::this_thread::sleep_until(begin + HELD);
    stop = true;
    attacker.join();
    for (auto& t : commands) t.join();
    for (const auto& t : took) {
      if (t) micros.push_back(*t);
      else ++failed;
    }
    state.counters["flood_open_least"] = census.samples > 0 ? census.least : 0;
    state.counters["flood_open_most"] = census.most;
    state.counters["flood_opened"] = census.opened;
  }
  state.counters["failed"] = failed;
  report(state, std::move(micros));
}

BENCHMARK(BM_BridgeNeedPasswordRoundTrip)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BridgeCommandUnderFlood)->ArgName("flood")->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
