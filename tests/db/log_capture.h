// LogCapture: points the program's log at a file of its own and reads back the records written while
// it lives. Each line is "[date][time][target][LEVEL] message"; count() and contains() match on the
// message. One capture per test process at a time (logging is process-wide).
#pragma once

#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log/log.h"
#include "tests/support/temp_dir.h"

namespace orvel_depot_lib::testing {

struct CapturedRecord {
  std::string target;
  std::string level;
  std::string message;
};

class LogCapture {
 public:
  LogCapture() { (void)log::init_logging(dir_.path()); }

  std::vector<CapturedRecord> records() const {
    std::vector<CapturedRecord> out;
    log::flush();
    std::ifstream in(dir_.path() / std::string(log::LOG_FILE_NAME));
    for (std::string line; std::getline(in, line);) {
      // Skip "[date][time]", then read "[target][LEVEL] message".
      std::size_t p = line.find("][", line.find("][") + 2);
      if (p == std::string::npos) continue;
      const std::size_t target_end = line.find("][", p + 2);
      const std::size_t level_end = line.find("] ", target_end + 2);
      if (target_end == std::string::npos || level_end == std::string::npos) continue;
      out.push_back({line.substr(p + 2, target_end - p - 2), line.substr(target_end + 2, level_end - target_end - 2),
                     line.substr(level_end + 2)});
    }
    return out;
  }
  // Records at `level` ("DEBUG") whose message contains `needle`.
  std::size_t count(std::string_view level, std::string_view needle) const {
    std::size_t n = 0;
    for (const auto& r : records()) n += r.level == level && r.message.find(needle) != std::string::npos;
    return n;
  }
  // Records at `level` whose message is exactly `message`.
  std::size_t count_exact(std::string_view level, std::string_view message) const {
    std::size_t n = 0;
    for (const auto& r : records()) n += r.level == level && r.message == message;
    return n;
  }
  bool contains(std::string_view needle) const {
    for (const auto& r : records()) {
      if (r.message.find(needle) != std::string::npos) return true;
    }
    return false;
  }

 private:
  TempDir dir_;
};

}  // namespace orvel_depot_lib::testing
