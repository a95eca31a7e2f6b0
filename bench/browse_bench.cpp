// Browsing a folder of 100,000 pictures through the loopback bridge of `orvel-depot --headless`:
// list_dir_by_pid in name order (page 2 of 50, also right after a rename in the folder), search over
// every name, get_prev_next_file in name order and get_file_info, each call timed from request to answer on one kept-alive connection.
// The catalog is made before the program starts: first-run settings and the rows through the
// product's own table code, then the program is unlocked with validate_password as a user does.
// Reports the latency percentiles of each command as counters (milliseconds). ORVEL_BENCH_PROGRAM, when
// set, is the program to start instead of the one built beside the benchmark.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/app_folders.h"
#include "bench/bench_program.h"
#include "app/settings/base_settings.h"
#include "bench/bench_catalog.h"

extern char** environ;

namespace orvel_depot_lib {
namespace {

namespace fs = std::filesystem;

constexpr int ENTRIES = 100'000;
constexpr int CALLS = 40;
constexpr const char* PASSWORD = "Bench.browse_42!";
const std::string FOLDER = "F";

// The program on a home folder of its own with the big folder in its catalog; stopped at exit.
class BrowseProgram {
 public:
  BrowseProgram() {
    std::string pattern = (fs::temp_directory_path() / "orvel-browse-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    home_ = pattern;
    make_catalog();
    start();
    auto unlocked = call("validate_password", {{"password", PASSWORD}});
    if (unlocked.value("data", false) != true) throw std::runtime_error("unlock failed: " + unlocked.dump());
  }
  ~BrowseProgram() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  const std::vector<std::string>& ids() const { return ids_; }

  nlohmann::json call(const std::string& cmd, const nlohmann::json& args) {
    auto r = client_->Post("/__ovd/ipc", nlohmann::json{{"cmd", cmd}, {"args", args}}.dump(), "application/json");
    if (!r || r->status != 200) throw std::runtime_error(cmd + ": no answer");
    auto answer = nlohmann::json::parse(r->body, nullptr, false);
    if (!answer.is_object() || answer.value("code", "") != "SUCCESS") throw std::runtime_error(cmd + ": " + r->body);
    return answer;
  }

 private:
  AppFolders folders() const {
    return resolve_app_folders([&](std::string_view name) -> std::optional<std::string> {
      if (name == HOME_OVERRIDE_VARIABLE) return home_.string();
      return std::nullopt;
    });
  }

  void make_catalog() {
    const AppFolders f = folders();
    AppContext ctx;
    bench::set_up_catalog(ctx, f, PASSWORD);
    ids_ = bench::fill_folder(ctx, FOLDER, ENTRIES);
  }

  void start() {
    auto started = bench::start_headless_program(home_, ORVEL_PROGRAM_PATH, std::chrono::seconds(60), 120);
    pid_ = started.pid;
    client_ = std::move(started.client);
  }

  fs::path home_;
  std::vector<std::string> ids_;
  pid_t pid_ = 0;
  std::unique_ptr<httplib::Client> client_;
};

BrowseProgram& program() {
  static BrowseProgram p;
  return p;
}

// Times CALLS calls of one command (after two untimed ones) and reports their percentiles; `before`,
// when given, runs untimed before each timed call.
void time_command(benchmark::State& state, const std::string& cmd, const nlohmann::json& args,
                  const std::function<void(int)>& before = {}) {
  BrowseProgram& p = program();
  for (int i = 0; i < 2; ++i) p.call(cmd, args);
  std::vector<double> millis;
  for (auto _ : state) {
    millis.clear();
    for (int i = 0; i < CALLS; ++i) {
      if (before) before(i);
      const auto start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(p.call(cmd, args));
      millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
  }
  std::sort(millis.begin(), millis.end());
  const auto at = [&](double q) { return millis[static_cast<std::size_t>(q * (millis.size() - 1))]; };
  state.counters["p50_ms"] = at(0.50);
  state.counters["p90_ms"] = at(0.90);
}

void BM_ListDirByNamePage2(benchmark::State& state) {
  time_command(state, "list_dir_by_pid", {{"pid", FOLDER}, {"orderType", 0}, {"pageNo", 2}, {"pageSize", 50}});
}
void BM_SearchAllNames(benchmark::State& state) {
  time_command(state, "search", {{"keyWord", "_77"}, {"orderType", 0}, {"pageNo", 1}, {"pageSize", 50}});
}
void BM_PrevNextByName(benchmark::State& state) {
  time_command(state, "get_prev_next_file",
               {{"fileId", program().ids()[ENTRIES / 2]}, {"pid", FOLDER}, {"orderType", 0}});
}
// The first listing after a change of the folder: every call follows a rename of one of its files.
void BM_ListDirByNameAfterRename(benchmark::State& state) {
  const std::string renamed = program().ids()[ENTRIES / 4];
  time_command(state, "list_dir_by_pid", {{"pid", FOLDER}, {"orderType", 0}, {"pageNo", 2}, {"pageSize", 50}},
               [&](int i) { program().call("rename_file", {{"fileId", renamed}, {"name", "renamed_" + std::to_string(i) + ".jpg"}}); });
}
void BM_FileInfoById(benchmark::State& state) {
  time_command(state, "get_file_info", {{"id", program().ids()[ENTRIES / 3]}});
}

BENCHMARK(BM_ListDirByNamePage2)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchAllNames)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrevNextByName)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileInfoById)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
// Last: each rename leaves the program reading a new name order in the background.
BENCHMARK(BM_ListDirByNameAfterRename)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvel_depot_lib
