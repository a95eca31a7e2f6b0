// HeadlessProgram: one run of `orvel-depot --headless` on a home folder of the test's, talked to through
// its loopback bridge with the run's token. One per test thread; calls may come from several threads
// (each makes its own connection).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace orvel_depot_lib::testing {

class HeadlessProgram {
 public:
  // Starts the program built beside the tests with ORVEL_DEPOT_HOME = `home` and the other environment
  // changes given; fails the test when it prints no bridge address within a minute.
  explicit HeadlessProgram(const TempDir& home, const std::map<std::string, std::optional<std::string>>& env = {});

  // The command's answer as text ("" when the bridge did not answer 200).
  std::string call(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object()) const;
  // The command's answer as text, or none when the bridge did not answer 200 (no test expectation: for
  // calls that may be cut off on purpose).
  std::optional<std::string> call_apart(const std::string& cmd, const nlohmann::json& args) const;
  // The data of a command that must succeed.
  nlohmann::json data(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object()) const;
  // Ends the run the way a user does; then what it wrote on standard output.
  std::string stop();
  ChildProcess& child() { return child_; }

 private:
  ChildProcess child_;
  int port_ = 0;
  std::string token_;
};

}  // namespace orvel_depot_lib::testing
