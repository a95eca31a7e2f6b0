// The program started headless for a whole-program bench: its folders under `home` (the home override),
// its output in home/program-output.txt, and a kept-alive bridge client carrying the run's token once the
// program has printed its address. ORVEL_BENCH_PROGRAM names another build of the program, to compare two
// builds in one run; otherwise `default_program` runs.
#pragma once

#include <fcntl.h>
#include <httplib.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/app_folders.h"
#include "app/catalog/context_init.h"
#include "app/settings/base_settings.h"

extern char** environ;

namespace orvel_depot_lib::bench {

// Opens the catalog of the folders `f` (made when missing) into `ctx` and runs the first-run set-up with
// `password`, as a new user's first start would.
inline void set_up_catalog(AppContext& ctx, const AppFolders& f, const std::string& password) {
  create_app_folders(f);
  if (!init_context(ctx, f.data_dir, f.local_data_dir, f.download_dir, f.config_dir, f.cache_dir, f.log_dir)) {
    throw std::runtime_error("init_context failed");
  }
  model::SetupPayload payload;
  payload.name = "bench";
  payload.password = password;
  payload.lang = "en";
  payload.cache_size = 20;
  if (!settings::create_base_settings(ctx, payload)) throw std::runtime_error("set-up failed");
}

struct StartedProgram {
  pid_t pid = 0;
  std::unique_ptr<httplib::Client> client;
};

inline StartedProgram start_headless_program(const std::filesystem::path& home, const std::string& default_program,
                                             std::chrono::seconds wait_for_address, time_t read_timeout_s) {
  const std::string out = (home / "program-output.txt").string();
  const std::string home_prefix = std::string(HOME_OVERRIDE_VARIABLE) + "=";
  std::vector<std::string> env{home_prefix + home.string()};
  for (char** e = environ; *e; ++e) {
    if (!std::string_view(*e).starts_with(home_prefix)) env.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const char* other = std::getenv("ORVEL_BENCH_PROGRAM");
  std::string program = other && *other ? other : default_program;
  std::string headless = "--headless";
  char* argv[] = {program.data(), headless.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  StartedProgram started;
  const int rc = posix_spawn(&started.pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + program);

  // Log records share standard output; the address is the line of its own form.
  const std::regex form(R"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64}))");
  const auto deadline = std::chrono::steady_clock::now() + wait_for_address;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      if (!std::regex_match(line, m, form)) continue;
      started.client = std::make_unique<httplib::Client>("127.0.0.1", std::stoi(m[1]));
      started.client->set_keep_alive(true);
      started.client->set_tcp_nodelay(true);
      started.client->set_read_timeout(read_timeout_s, 0);
      started.client->set_default_headers({{"X-Orvel-Token", m[2].str()}});
      return started;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error("the program printed no bridge address");
}

}  // namespace orvel_depot_lib::bench
