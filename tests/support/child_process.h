// ChildProcess: a program started for a test, with its standard output on a pipe and an environment
// derived from the test's own; killed and reaped when the object goes away. One per test thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace orvel_depot_lib::testing {

class ChildProcess {
 public:
  // Starts argv[0] (a path) with the process environment changed by `env_changes`: a value sets the
  // variable, nullopt removes it.
  ChildProcess(const std::vector<std::string>& argv,
               const std::map<std::string, std::optional<std::string>>& env_changes);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // True until the process has ended (it is then left for stop() to reap).
  bool running() const;

  // The next line of standard output, waiting at most `wait`.
  std::optional<std::string> read_line(std::chrono::milliseconds wait);
  // The next line that matches `form` as a whole (lines before it are skipped), waiting at most `wait`
  // in all; none when the time runs out or the output ends first.
  std::optional<std::string> read_line_matching(const std::regex& form, std::chrono::milliseconds wait);

  // From now on reads standard output on a thread of its own, so that a talkative child never blocks
  // on a full pipe; output() is what it wrote after the lines read_line took.
  void keep_reading();
  std::string output() const;

  // Sends the signal and waits for the exit status (none when it did not exit normally).
  std::optional<int> stop(int signal);

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::string output_;
};

// The command line that runs `argv` with its soft open-files limit set to `limit` (through the shell's
// ulimit, which leaves the hard limit as it is), as a desktop session may start a program.
std::vector<std::string> with_open_files_soft_limit(const std::vector<std::string>& argv, unsigned limit);

// The port and token of the bridge address line that a headless run prints among its log records,
// waiting at most `wait`; none when no such line came.
std::optional<std::pair<int, std::string>> read_bridge_address(ChildProcess& child, std::chrono::milliseconds wait);

}  // namespace orvel_depot_lib::testing
