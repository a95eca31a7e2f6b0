// The first sync of a 100,000-row catalog to an empty device, and a pass with nothing changed, against
// the test sync server (tests/services/sync_server.py, started here on 127.0.0.1). Passes run back to
// back (the program sleeps 5 s between them); reported: wall time, passes and requests.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/catalog/context.h"
#include "app/catalog/context_init.h"
#include "app/catalog/key_custody.h"
#include "app/serial/row_engine.h"
#include "app/serial/rows.h"
#include "app/settings/sync_config.h"
#include "app/sync/sync_pass.h"
#include "app/sync/sync_status.h"

// Starts a local Python sync server, loads it with rows through its control paths, then pulls them
// into a fresh catalog by calling sync_data until the stored sync mark reaches the newest row's
// mtime. bench_row and the pull loop must agree on that mark: row i carries T0 + i, so the last
// one is T0 + ROWS - 1. The server must hold its rows, and the catalog its key and sync settings,
// before the first pass. One further pass then measures the quiet case.
extern char** environ;

namespace orvel_depot_lib {
namespace {

constexpr int ROWS = 100'000;
constexpr std::uint64_t T0 = 1'760'000'000'000ull;
constexpr const char* ACCESS_KEY = "bench-access";
constexpr const char* SECRET_KEY = "bench-secret";

std::filesystem::path temp_folder() {
  // mkdtemp overwrites the X's in place, so the pattern has to be a writable string and holds the
  // real folder name afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "orvel-sync-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// The test sync server as a child process, with its control road.
class Server {
 public:
  explicit Server(const std::filesystem::path& dir) {
    const std::string state = (dir / "sync.json").string();
    const std::string script = std::string(ORVEL_SOURCE_DIR) + "/tests/services/sync_server.py";
    std::vector<std::string> args{"/usr/bin/python3", script, state, ACCESS_KEY, SECRET_KEY, "/api/sync"};
    std::vector<char*> argv;
    // argv borrows the strings' buffers, so args must stay alive and unchanged until posix_spawn
    // returns.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) throw std::runtime_error("spawn");
    // The child announces its port and token in the state file. Parsing without exceptions turns a
    // missing or half-written file into a non-object, which just means another try, for up to 200
    // × 50 ms = 10 s of sleeping.
    for (int i = 0; i < 200; ++i) {
      std::ifstream in(state);
      auto json = nlohmann::json::parse(in, nullptr, false);
      if (json.is_object()) {
        port_ = json["port"];
        token_ = json["control_token"];
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (port_ == 0) throw std::runtime_error("the sync server did not start");
  }
  ~Server() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api/sync"; }
  nlohmann::json control(const std::string& path, const nlohmann::json* body = nullptr) {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(300, 0);
    client.set_default_headers({{"x-control-token", token_}});
    auto r = body ? client.Post(path.c_str(), body->dump(), "application/json") : client.Get(path.c_str());
    if (!r || r->status != 200) throw std::runtime_error("control " + path + " failed");
    return nlohmann::json::parse(r->body);
  }
  int requests() { return control(std::string("/__control/stats?access_key=") + ACCESS_KEY)["requests"]; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string token_;
};

serial::FileInfo bench_row(int i) {
  serial::FileInfo row;
  // Adding 10,000,000 keeps the number at eight digits, so ids sort as text in row order: row 42
  // gets 01HBENCH10000042.
  row.id = "01HBENCH" + std::to_string(10'000'000 + i);
  row.pid = "0";
  row.file_type = 1;
  row.flags = 16384;
  row.mode = 0;
  row.status = 1;
  row.atime = row.ctime = row.mtime = T0 + static_cast<std::uint64_t>(i);
  row.size = 1000 + i;
  row.store_id = "01HSTORE";
  const std::string name = "sealed-name-of-file-" + std::to_string(i) + ".jpg";
  row.name = Bytes(name.begin(), name.end());
  row.media_type = "image/jpeg";
  row.object_key = *row.id;
  row.src = "";
  return row;
}

void BM_SyncFirstPullThenIdlePass(benchmark::State& state) {
  const std::filesystem::path root = temp_folder();
  Server server(root);
  // The inner loop fills whole batches without checking ROWS, so ROWS must stay a multiple of
  // 10,000 or rows newer than the pull's target would be uploaded.
  for (int start = 0; start < ROWS; start += 10'000) {
    nlohmann::json rows = nlohmann::json::array();
    for (int i = start; i < start + 10'000; ++i) rows.push_back(nlohmann::json::parse(serial::serialize_row_json(bench_row(i))));
    const nlohmann::json body{{"access_key", ACCESS_KEY}, {"variant", "FileInfos"}, {"rows", rows}};
    server.control("/__control/rows", &body);
  }
  AppContext ctx;
  if (!init_context(ctx, root / "data", root / "local", root / "download", root / "data", root / "local",
                    root / "logs") ||
      !set_main_secret_key(ctx, "bench password", "AARBQzMONluMUJxQMD0THd") ||
      !settings::save_sync_config(ctx, ctx.db, server.url(), ACCESS_KEY, SECRET_KEY)) {
    state.SkipWithError("catalog set-up failed");
    return;
  }
  ctx.column_nonce.set("AARBQzMONluMUJxQMD0THd");
  const std::uint64_t last = T0 + ROWS - 1;
  sync::SyncPassLog pass_log;
  for (auto _ : state) {
    // Counting requests is itself a call to the server, so it is done outside both stopwatch
    // spans. The benchmark's own wall time still includes it; the counters are the separate
    // figures.
    const int before = server.requests();
    int passes = 0;
    const auto start = std::chrono::steady_clock::now();
    // A failed status query counts as mark 0 and the loop goes on, so the cap of 1000 passes is
    // what ends a sync that makes no progress. Reaching the target within it takes 100 rows a pass
    // on average.
    while (sync::query_sync_status(ctx.db, "file_info").value_or(std::pair<std::uint64_t, std::uint64_t>{}).first < last &&
           passes < 1000) {
      (void)sync::sync_data(ctx, pass_log);
      ++passes;
    }
    const double first_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int first_requests = server.requests() - before;

    // The pulled rows would go back to the server 50 a pass; mark them pushed to time a quiet pass.
    (void)sync::update_mtime(ctx.db, "file_info", std::nullopt, last);
    const int idle_before = server.requests();
    const auto idle_start = std::chrono::steady_clock::now();
    (void)sync::sync_data(ctx, pass_log);
    const double idle_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - idle_start).count();
    state.counters["first_sync_s"] = first_s;
    state.counters["first_sync_passes"] = passes;
    state.counters["first_sync_requests"] = first_requests;
    state.counters["idle_pass_ms"] = idle_ms;
    state.counters["idle_pass_requests"] = server.requests() - idle_before;
  }
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

// One iteration only: the catalog is set up outside the loop, so a second round would find the
// mark already at its target and time a first sync of zero passes.
BENCHMARK(BM_SyncFirstPullThenIdlePass)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace orvel_depot_lib
