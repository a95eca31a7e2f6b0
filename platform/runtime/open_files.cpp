#include "platform/runtime/open_files.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace orvel_depot_lib::runtime {
namespace {

// The most descriptors the kernel gives one process; an unlimited hard limit cannot be set as the soft
// limit itself.
rlim_t kernel_ceiling() {
  std::ifstream file("/proc/sys/fs/nr_open");
  unsigned long long value = 0;
  if (file >> value && value > 0) return static_cast<rlim_t>(value);
  return 1024 * 1024;
}

}  // namespace

Expected<OpenFilesLimit, std::string> raise_open_files_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return Unexpected{std::string(std::strerror(errno))};
  OpenFilesLimit result{.before = limit.rlim_cur, .now = limit.rlim_cur};
  const rlim_t target = limit.rlim_max == RLIM_INFINITY ? kernel_ceiling() : limit.rlim_max;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur >= target) return result;
  limit.rlim_cur = target;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return Unexpected{std::string(std::strerror(errno))};
  result.now = target;
  return result;
}

}  // namespace orvel_depot_lib::runtime
