// Runs a check in a forked child without the rights of root, so that write-protected files stay
// write-protected even when the tests run as root. The child's return value is its exit code.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace orvel_depot_lib::testing {

inline constexpr uid_t NOBODY = 65534;

// -1 when the child could not be started or did not exit normally.
inline int run_unprivileged(const std::function<int()>& check) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (::getuid() == 0 && (::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0)) ::_exit(125);
    ::_exit(check());
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace orvel_depot_lib::testing
