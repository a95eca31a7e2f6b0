/*
 * Runs the program as a headless child process and talks to it over loopback HTTP. The constructor
 * waits for the printed address line and takes the port and token from it. call_apart sends a
 * command with that token, call adds the expectation of an answer, and data unwraps a successful
 * one. Without an address line the port stays 0, and calls then give no answer without trying to
 * connect.
 */
#include "tests/support/headless_program.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <regex>

namespace orvel_depot_lib::testing {
namespace {

using namespace std::chrono_literals;

std::map<std::string, std::optional<std::string>> program_env(const TempDir& home,
                                                              std::map<std::string, std::optional<std::string>> env) {
  // Assignment overrides a home folder the caller put in the map, while emplace leaves a caller's
  // own ASAN_OPTIONS as it is.
  env["ORVEL_DEPOT_HOME"] = home.path().string();
  env.emplace("ASAN_OPTIONS", "detect_leaks=0");
  return env;
}

}  // namespace

HeadlessProgram::HeadlessProgram(const TempDir& home, const std::map<std::string, std::optional<std::string>>& env)
    : child_({std::string(ORVEL_BINARY_DIR) + "/orvel-depot", "--headless"}, program_env(home, env)) {
  // Log records may come first on standard output; the address is the line of its own form.
  const std::regex form(R"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64}))");
  const auto line = child_.read_line_matching(form, 60s);
  std::smatch m;
  if (!line || !std::regex_match(*line, m, form)) {
    ADD_FAILURE() << "the program printed no bridge address";
    return;
  }
  child_.keep_reading();
  port_ = std::stoi(m[1]);
  token_ = m[2];
}

std::optional<std::string> HeadlessProgram::call_apart(const std::string& cmd, const nlohmann::json& args) const {
  if (port_ == 0) return std::nullopt;
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(120, 0);
  client.set_default_headers({{"X-Orvel-Token", token_}});
  auto r = client.Post("/__ovd/ipc", nlohmann::json{{"cmd", cmd}, {"args", args}}.dump(), "application/json");
  if (!r || r->status != 200) return std::nullopt;
  return r->body;
}

std::string HeadlessProgram::call(const std::string& cmd, const nlohmann::json& args) const {
  auto answer = call_apart(cmd, args);
  EXPECT_TRUE(answer) << cmd << ": no answer";
  return answer.value_or("");
}

nlohmann::json HeadlessProgram::data(const std::string& cmd, const nlohmann::json& args) const {
  // Parsing with exceptions off turns the "" of a missing answer into a discarded value, which is
  // no object, so the caller gets a null value instead of a throw.
  const nlohmann::json answer = nlohmann::json::parse(call(cmd, args), nullptr, false);
  if (!answer.is_object()) return nlohmann::json();
  EXPECT_EQ(answer.value("code", ""), "SUCCESS") << cmd << ": " << answer.dump();
  return answer["data"];
}

std::string HeadlessProgram::stop() {
  EXPECT_EQ(child_.stop(SIGTERM), std::optional<int>(0));
  return child_.output();
}

}  // namespace orvel_depot_lib::testing
