// HeadlessProgram: one run of `orvel-depot --headless` on a home folder of its own, talked to over its
// loopback bridge with the run's token. For tests that start the program itself; the area must link
// cpp-httplib. One per test thread.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace orvel_depot_lib::testing {

class HeadlessProgram {
 public:
  // Starts the program with ORVEL_DEPOT_HOME = `home`, plus `env` (ORVEL_DEPOT_CA_FILE and the like).
  HeadlessProgram(const TempDir& home, std::map<std::string, std::optional<std::string>> env)
      : child_({std::string(ORVEL_BINARY_DIR) + "/orvel-depot", "--headless"}, with_home(home, std::move(env))) {
    using namespace std::chrono_literals;
    // Log records may come first on standard output; the address is the line of its own form.
    const std::regex form(R"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64}))");
    const auto line = child_.read_line_matching(form, 60s);
    std::smatch m;
    if (!line || !std::regex_match(*line, m, form)) {
      ADD_FAILURE() << "the program printed no bridge address";
      return;
    }
    child_.keep_reading();
    client_ = std::make_unique<httplib::Client>("127.0.0.1", std::stoi(m[1]));
    client_->set_read_timeout(120, 0);
    client_->set_default_headers({{"X-Orvel-Token", m[2]}});
  }

  // The command's answer as text ("" when the bridge did not answer 200).
  std::string call(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object()) {
    if (!client_) return "";
    auto r = client_->Post("/__ovd/ipc", nlohmann::json{{"cmd", cmd}, {"args", args}}.dump(), "application/json");
    EXPECT_TRUE(r && r->status == 200) << cmd << ": " << (r ? r->body : "no answer");
    return r && r->status == 200 ? r->body : "";
  }
  // The data of a command's SUCCESS answer (a failure is a test failure).
  nlohmann::json data(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object()) {
    const nlohmann::json answer = nlohmann::json::parse(call(cmd, args), nullptr, false);
    if (!answer.is_object()) return nlohmann::json();
    EXPECT_EQ(answer.value("code", ""), "SUCCESS") << cmd << ": " << answer.dump();
    return answer["data"];
  }
  // Ends the run the way a user does; then what it wrote on standard output.
  std::string stop() {
    EXPECT_EQ(child_.stop(SIGTERM), std::optional<int>(0));
    return child_.output();
  }

 private:
  static std::map<std::string, std::optional<std::string>> with_home(
      const TempDir& home, std::map<std::string, std::optional<std::string>> env) {
    env["ORVEL_DEPOT_HOME"] = home.path().string();
    env.emplace("ASAN_OPTIONS", "detect_leaks=0");
    return env;
  }

  ChildProcess child_;
  std::unique_ptr<httplib::Client> client_;
};

}  // namespace orvel_depot_lib::testing
