/*
 * Starts a program with its standard output on a pipe, and reads, signals and reaps it. The
 * constructor builds the environment and spawns; output is then taken line by line or, after
 * keep_reading, by a thread that collects it under a mutex. Stopping reaps the child and joins
 * that thread, and the destructor relies on this before it closes the pipe.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace orvel_depot_lib::testing {

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::map<std::string, std::optional<std::string>>& env_changes) {
  // A map lets a change replace an inherited variable instead of adding a second entry for it.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [key, value] : env_changes) {
    if (value) env[key] = *value;
    else env.erase(key);
  }
  std::vector<std::string> env_text;
  for (const auto& [key, value] : env) env_text.push_back(key + "=" + value);
  // These arrays point into the strings of env_text and argv_copy, so both must stay unchanged
  // until the spawn has returned. Each ends with the null pointer that exec expects.
  std::vector<char*> envp, args;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& a : argv_copy) args.push_back(a.data());
  args.push_back(nullptr);

  int fds[2];
  // Close-on-exec keeps the pipe's own descriptors out of the child; the copy made on standard
  // output does not carry the flag. On failure pid_ stays -1 and started() is false.
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  // The pid is unspecified after a failed spawn, so it is set back.
  if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
  // The parent's write end is closed next: reads report the end of output once no writer is left,
  // and the parent would otherwise remain one.
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  out_ = fds[0];
}

ChildProcess::~ChildProcess() {
  stop(SIGKILL);
  // Needed when stop() returned early because the child was already reaped; the descriptor may be
  // closed just after the reader has finished with it.
  if (reader_.joinable()) reader_.join();
  if (out_ >= 0) ::close(out_);
}

bool ChildProcess::running() const {
  siginfo_t info{};
  // WNOWAIT leaves an ended child to be reaped later. With WNOHANG a child still running gives
  // success with si_pid left at 0.
  return pid_ > 0 && ::waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

void ChildProcess::keep_reading() {
  // A second call has no effect. read_line should not be used from here on, as both would take
  // bytes from the same pipe.
  if (out_ < 0 || reader_.joinable()) return;
  reader_ = std::thread([this] {
    char buf[4096];
    // Ends when every writer of the pipe is gone, that is when the child has exited.
    for (ssize_t n; (n = ::read(out_, buf, sizeof buf)) > 0;) {
      // Locked for the append alone, not during the blocking read, so output() does not have to
      // wait for the child to write.
      std::lock_guard lock(mutex_);
      output_.append(buf, static_cast<std::size_t>(n));
    }
  });
}

std::string ChildProcess::output() const {
  std::lock_guard lock(mutex_);
  return output_;
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  std::string line;
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{out_, POLLIN, 0};
    // Waits in slices of 100 ms, so the time limit can be overrun by about one slice.
    if (::poll(&p, 1, 100) <= 0) continue;
    char c;
    // One byte at a time, so nothing after the newline is taken from the next reader. At the end
    // of output an unfinished line is dropped.
    if (::read(out_, &c, 1) != 1) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
  return std::nullopt;
}

std::optional<std::string> ChildProcess::read_line_matching(const std::regex& form, std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  for (auto now = std::chrono::steady_clock::now(); now < until; now = std::chrono::steady_clock::now()) {
    // Each line gets just the time still left, which makes the limit hold for all lines together.
    auto line = read_line(std::chrono::duration_cast<std::chrono::milliseconds>(until - now));
    if (!line) return std::nullopt;
    if (std::regex_match(*line, form)) return line;
  }
  return std::nullopt;
}

std::optional<int> ChildProcess::stop(int signal) {
  if (pid_ <= 0) return std::nullopt;
  ::kill(pid_, signal);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  // Once reaped, the pid may be reused by the system; clearing it keeps a later stop() from
  // signalling another process.
  pid_ = -1;
  // After this join output() is complete.
  if (reader_.joinable()) reader_.join();
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return std::nullopt;
}

std::vector<std::string> with_open_files_soft_limit(const std::vector<std::string>& argv, unsigned limit) {
  // exec keeps the process (and so the pid) the shell started.
  std::vector<std::string> wrapped{"/bin/sh", "-c", "ulimit -S -n " + std::to_string(limit) + " && exec \"$0\" \"$@\""};
  // The shell takes the first word after its script as $0 and the rest as $@, so arguments with
  // spaces or quotes pass through unchanged.
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return wrapped;
}

std::optional<std::pair<int, std::string>> read_bridge_address(ChildProcess& child, std::chrono::milliseconds wait) {
  const std::regex form(R"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64}))");
  const auto line = child.read_line_matching(form, wait);
  std::smatch m;
  // Matched again to get the groups, which point into the line and so need it to stay alive.
  if (!line || !std::regex_match(*line, m, form)) return std::nullopt;
  return std::make_pair(std::stoi(m[1]), m[2].str());
}

}  // namespace orvel_depot_lib::testing
