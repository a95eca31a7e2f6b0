/*
 * Starts Xvfb with the write end of a pipe for its display number, waits up to 10 seconds and
 * turns an answer such as "99\n" into ":99"; the destructor ends the process and reaps it.
 */
#include "tests/support/xvfb.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace orvel_depot_lib::testing {

Xvfb::Xvfb() {
  int fds[2];
  if (::pipe(fds) != 0) return;
  const std::string fd = std::to_string(fds[1]);
  std::vector<std::string> argv = {"/usr/bin/Xvfb", "-displayfd", fd, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  if (::access(args[0], X_OK) != 0 || posix_spawn(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) {
    pid_ = -1;
  }
  ::close(fds[1]);
  pollfd p{fds[0], POLLIN, 0};
  // Reading one byte less than the zeroed buffer holds keeps the text terminated.
  char buf[16] = {};
  if (pid_ > 0 && ::poll(&p, 1, 10000) > 0 && ::read(fds[0], buf, sizeof buf - 1) > 0) {
    display_ = ":" + std::string(buf).substr(0, std::string(buf).find('\n'));
  }
  ::close(fds[0]);
}

Xvfb::~Xvfb() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

}  // namespace orvel_depot_lib::testing
