// A command round trip over the loopback bridge: need_password from 8 concurrent clients, 10,000 calls
// in all, each client on one kept-alive connection. Reports the latency percentiles as counters.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "app/app_folders.h"
#include "app/shell_app.h"

namespace {

using namespace orvel_depot_lib;

constexpr int CLIENTS = 8;
constexpr int CALLS = 10000;

void BM_BridgeNeedPasswordRoundTrip(benchmark::State& state) {
  char pattern[] = "/tmp/ovd-bench-XXXXXX";
  const std::string root = ::mkdtemp(pattern);
  const AppFolders folders = resolve_app_folders([&](std::string_view name) -> std::optional<std::string> {
    if (name == HOME_OVERRIDE_VARIABLE) return root;
    return std::nullopt;
  });
  create_app_folders(folders);
  auto app = ShellApp::start(*shell::build_app_context(), folders);
  if (!app) {
    state.SkipWithError(app.error().c_str());
    return;
  }
  const int port = (*app)->bridge().port();
  const std::string token = (*app)->bridge().token();
  const std::string body = R"({"cmd":"need_password","args":{}})";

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
  std::sort(micros.begin(), micros.end());
  const auto at = [&](double q) { return micros[static_cast<std::size_t>(q * (micros.size() - 1))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["calls"] = static_cast<double>(micros.size());
  app->reset();
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

BENCHMARK(BM_BridgeNeedPasswordRoundTrip)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
