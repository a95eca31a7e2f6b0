// A network link between a client and a server on this machine, for the whole-program benches: a TCP
// proxy on 127.0.0.1 that delays every byte by a fixed time in each direction and caps the rate of each
// connection, and optionally the rate of all connections together. The kernel here has no traffic
// shaping of its own, so round trips and per-connection throughput of a distant store are made here.
//
// The proxy forwards bytes blindly (TLS stays end to end): the client connects to the proxy's port and
// verifies the server's own certificate, which must name 127.0.0.1.
//
// What is modelled, per connection and direction:
//   - every byte leaves the proxy a fixed one-way delay (half the round trip) after it has passed the
//     bottleneck: a queue of the connection's own that passes bytes at its rate cap, or at its equal
//     share of the shared cap among the connections with bytes waiting when that is less (so a link
//     under its capacity adds no delay, and no connection waits behind bytes another one queued; see
//     link_model.h); without caps a byte leaves exactly the delay after it arrived;
//   - the client's first bytes wait one round trip more, the cost of the TCP handshake it did not pay on
//     the loopback (the proxy accepted at once);
//   - an end of stream (or reset) reaches the other side after the same delay, behind the bytes before it;
//   - at most a bandwidth-delay product (plus a little) is held per direction, so a sender cannot run
//     ahead of the link by more than a real path's window.
// Not modelled: loss, slow start, jitter.
//
// Each connection runs on two threads, one per direction, which sleep until the next bytes are due.
//
//   link_emulator --upstream <port> [--listen <port>] [--profile a|b|c] [--rtt-ms <ms>]
//                 [--rate-mbps <MB/s per connection>] [--total-mbps <MB/s of all connections>]
//
// Profiles: a = RTT 20 ms, 25 MB/s per connection; b = RTT 60 ms, 12 MB/s per connection, 100 MB/s in
// all; c = RTT 2 ms, no caps. Options after the profile change it. MB are 10^6 bytes. Prints
// "listening <port>" once it accepts; each opened and closed connection is logged on standard error, and
// on SIGTERM or SIGINT the totals.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/link_model.h"

namespace {

using link_model::Clock;
using link_model::FlowCap;
using link_model::Nanos;
using link_model::SharedCap;

// The largest read from a socket: small enough that a rate-capped link releases bytes in steps of a few
// milliseconds, large enough that an uncapped one moves hundreds of MB/s in few calls.
constexpr std::size_t READ_CAPPED = 64 * 1024;
constexpr std::size_t READ_UNCAPPED = 256 * 1024;
// What a direction holds beyond the bytes on the wire: a bottleneck's own queue.
constexpr std::size_t QUEUE_SLACK = 1 << 20;
constexpr std::size_t QUEUE_UNCAPPED = 8 << 20;

struct LinkSettings {
  Nanos rtt{0};
  double rate = 0;   // bytes per second of one connection in one direction; 0: no cap
  double total = 0;  // bytes per second of all connections in one direction; 0: no cap

  Nanos one_way() const { return rtt / 2; }
  // The bytes a direction may hold: those in flight at the connection's rate, and a bottleneck queue.
  std::size_t queue_limit() const {
    const double cap = rate > 0 ? rate : total;
    if (cap <= 0) return QUEUE_UNCAPPED;
    return static_cast<std::size_t>(cap * std::chrono::duration<double>(rtt).count()) + QUEUE_SLACK;
  }
  std::size_t read_size() const { return rate > 0 || total > 0 ? READ_CAPPED : READ_UNCAPPED; }
};

struct Totals {
  std::atomic<std::uint64_t> connections{0};
  std::atomic<std::uint64_t> up{0};
  std::atomic<std::uint64_t> down{0};
};

// Bytes between their arrival and their delivery, in arrival order: a ring of fixed capacity (the most a
// direction holds), with marks that say from when on the bytes up to a position may go. Not thread-safe.
class DelayRing {
 public:
  explicit DelayRing(std::size_t capacity) : bytes_(capacity) {}

  // Room to read into at the ring's end, contiguous, at most `most` bytes (empty when full).
  std::span<char> room(std::size_t most) {
    const std::size_t free = bytes_.size() - static_cast<std::size_t>(received_ - sent_);
    const std::size_t at = static_cast<std::size_t>(received_ % bytes_.size());
    return {bytes_.data() + at, std::min({free, bytes_.size() - at, most})};
  }
  // The `n` bytes just read into room() may be delivered from `due` on (dues never decrease).
  void arrived(std::size_t n, Clock::time_point due) {
    received_ += n;
    marks_.push_back({due, received_});
  }
  // The bytes that are due at `now` and lie contiguous from the first undelivered one.
  std::span<const char> due(Clock::time_point now) {
    while (!marks_.empty() && marks_.front().due <= now) {
      deliverable_ = marks_.front().end;
      marks_.pop_front();
    }
    const std::size_t at = static_cast<std::size_t>(sent_ % bytes_.size());
    return {bytes_.data() + at, std::min<std::size_t>(deliverable_ - sent_, bytes_.size() - at)};
  }
  void delivered(std::size_t n) { sent_ += n; }
  bool empty() const { return sent_ == received_; }
  // When the next bytes that are not yet due become due.
  std::optional<Clock::time_point> next_due() const {
    if (marks_.empty()) return std::nullopt;
    return marks_.front().due;
  }

 private:
  struct Mark {
    Clock::time_point due;
    std::uint64_t end;  // the count of bytes received when the mark was made
  };
  std::vector<char> bytes_;
  std::deque<Mark> marks_;
  std::uint64_t received_ = 0;
  std::uint64_t sent_ = 0;
  std::uint64_t deliverable_ = 0;
};

// One direction of a connection: reads `from`, holds the bytes until due, writes them to `to`.
class Direction {
 public:
  Direction(int from, int to, const LinkSettings& link, SharedCap* shared, Clock::time_point not_before)
      : from_(from), to_(to), link_(link), cap_(link.rate, shared), not_before_(not_before),
        ring_(link.queue_limit()) {}

  // Runs until the source ended and everything before its end was delivered, or a socket failed.
  // The bytes delivered.
  std::uint64_t run() {
    for (;;) {
      if (!deliver_due()) break;
      if (ended_ && ring_.empty() && Clock::now() >= *ended_ + link_.one_way()) {
        // The end of the stream travels behind the last bytes.
        ::shutdown(to_, SHUT_WR);
        break;
      }
      if (!wait_and_read()) break;
    }
    return delivered_;
  }

 private:
  // Writes the bytes that are due; false when the receiving side is gone.
  bool deliver_due() {
    blocked_ = false;
    for (;;) {
      const auto bytes = ring_.due(Clock::now());
      if (bytes.empty()) return true;
      const ssize_t n = ::send(to_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          blocked_ = true;
          return true;
        }
        if (errno == EINTR) continue;
        return false;
      }
      ring_.delivered(static_cast<std::size_t>(n));
      delivered_ += static_cast<std::uint64_t>(n);
    }
  }

  // Sleeps until bytes arrive, the next bytes are due, or the blocked receiver takes more; reads what
  // arrived. False when nothing can happen any more.
  bool wait_and_read() {
    pollfd fds[2] = {{-1, POLLIN, 0}, {-1, POLLOUT, 0}};
    const bool has_room = !ring_.room(1).empty();
    if (!ended_ && has_room) fds[0].fd = from_;
    if (blocked_) fds[1].fd = to_;
    std::optional<Clock::time_point> wake;
    if (!blocked_) wake = ring_.next_due();
    if (ended_ && ring_.empty()) wake = *ended_ + link_.one_way();
    timespec timeout{};
    timespec* timeout_ptr = nullptr;
    if (wake) {
      const auto left = std::max(Nanos(0), std::chrono::duration_cast<Nanos>(*wake - Clock::now()));
      timeout.tv_sec = static_cast<time_t>(left.count() / 1'000'000'000);
      timeout.tv_nsec = static_cast<long>(left.count() % 1'000'000'000);
      timeout_ptr = &timeout;
    }
    if (fds[0].fd < 0 && fds[1].fd < 0 && !wake) return false;
    if (::ppoll(fds, 2, timeout_ptr, nullptr) < 0) return errno == EINTR;
    if (fds[1].fd >= 0 && (fds[1].revents & (POLLERR | POLLHUP))) return false;
    if (fds[0].fd >= 0 && fds[0].revents != 0) read_arrived();
    return true;
  }

  void read_arrived() {
    const auto room = ring_.room(link_.read_size());
    const ssize_t n = ::recv(from_, room.data(), room.size(), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    const auto now = Clock::now();
    if (n <= 0) {  // the end of the stream, or a reset: delivered behind what came before
      ended_ = now;
      return;
    }
    const std::size_t bytes = static_cast<std::size_t>(n);
    ring_.arrived(bytes, cap_.pass(std::max(now, not_before_), bytes) + link_.one_way());
  }

  const int from_;
  const int to_;
  const LinkSettings& link_;
  FlowCap cap_;
  const Clock::time_point not_before_;
  DelayRing ring_;
  std::uint64_t delivered_ = 0;
  std::optional<Clock::time_point> ended_;
  bool blocked_ = false;
};

// Both directions of one accepted connection; the last to finish closes the sockets and logs.
struct Connection {
  std::uint64_t id = 0;
  int client = -1;
  int server = -1;
  Clock::time_point opened;
  std::atomic<int> running{2};
  std::atomic<std::uint64_t> up{0};
  std::atomic<std::uint64_t> down{0};

  void direction_done(Totals& totals) {
    if (running.fetch_sub(1) != 1) return;
    const double seconds = std::chrono::duration<double>(Clock::now() - opened).count();
    totals.up += up;
    totals.down += down;
    std::fprintf(stderr, "connection %llu closed after %.3f s: %llu bytes up, %llu bytes down\n",
                 static_cast<unsigned long long>(id), seconds, static_cast<unsigned long long>(up.load()),
                 static_cast<unsigned long long>(down.load()));
    ::close(client);
    ::close(server);
  }
};

struct Proxy {
  LinkSettings link;
  int upstream_port = 0;
  std::unique_ptr<SharedCap> shared_up;
  std::unique_ptr<SharedCap> shared_down;
  Totals totals;
};

void set_socket_options(int fd) {
  const int on = 1;
  // Pieces go out when due: no coalescing of small writes on top of the modelled delay.
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

int connect_upstream(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void serve(Proxy& proxy, int client) {
  const int server = connect_upstream(proxy.upstream_port);
  if (server < 0) {
    std::fprintf(stderr, "upstream port %d refused a connection: %s\n", proxy.upstream_port, std::strerror(errno));
    ::close(client);
    return;
  }
  set_socket_options(client);
  set_socket_options(server);
  auto conn = std::make_shared<Connection>();
  conn->id = ++proxy.totals.connections;
  conn->client = client;
  conn->server = server;
  conn->opened = Clock::now();
  std::fprintf(stderr, "connection %llu opened\n", static_cast<unsigned long long>(conn->id));
  const auto handshake_done = conn->opened + proxy.link.rtt;
  std::thread([&proxy, conn, handshake_done] {
    Direction up(conn->client, conn->server, proxy.link, proxy.shared_up.get(), handshake_done);
    conn->up = up.run();
    conn->direction_done(proxy.totals);
  }).detach();
  std::thread([&proxy, conn] {
    Direction down(conn->server, conn->client, proxy.link, proxy.shared_down.get(), conn->opened);
    conn->down = down.run();
    conn->direction_done(proxy.totals);
  }).detach();
}

int stop_pipe[2] = {-1, -1};

void on_stop_signal(int) {
  const char byte = 1;
  (void)!::write(stop_pipe[1], &byte, 1);
}

[[noreturn]] void usage(const char* message) {
  std::fprintf(stderr,
               "link_emulator: %s\nusage: link_emulator --upstream <port> [--listen <port>] [--profile a|b|c] "
               "[--rtt-ms <ms>] [--rate-mbps <MB/s>] [--total-mbps <MB/s>]\n",
               message);
  std::exit(2);
}

double number_argument(std::string_view name, const char* text) {
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text, &end);
  if (errno != 0 || end == text || *end != '\0' || value < 0) usage(("bad value for " + std::string(name)).c_str());
  return value;
}

void apply_profile(LinkSettings& link, std::string_view profile) {
  using std::chrono::milliseconds;
  if (profile == "a") link = {milliseconds(20), 25e6, 0};
  else if (profile == "b") link = {milliseconds(60), 12e6, 100e6};
  else if (profile == "c") link = {milliseconds(2), 0, 0};
  else usage("unknown profile (a, b or c)");
}

int listen_on(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
    std::fprintf(stderr, "link_emulator: cannot listen on port %d: %s\n", port, std::strerror(errno));
    std::exit(1);
  }
  return fd;
}

int bound_port(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

}  // namespace

int main(int argc, char** argv) {
  Proxy proxy;
  int listen_port = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view name = argv[i];
    if (i + 1 >= argc) usage(("missing value for " + std::string(name)).c_str());
    const char* value = argv[++i];
    if (name == "--upstream") proxy.upstream_port = static_cast<int>(number_argument(name, value));
    else if (name == "--listen") listen_port = static_cast<int>(number_argument(name, value));
    else if (name == "--profile") apply_profile(proxy.link, value);
    else if (name == "--rtt-ms") {
      proxy.link.rtt = std::chrono::duration_cast<Nanos>(std::chrono::duration<double, std::milli>(number_argument(name, value)));
    } else if (name == "--rate-mbps") proxy.link.rate = number_argument(name, value) * 1e6;
    else if (name == "--total-mbps") proxy.link.total = number_argument(name, value) * 1e6;
    else usage(("unknown option " + std::string(name)).c_str());
  }
  if (proxy.upstream_port <= 0 || proxy.upstream_port > 65535) usage("--upstream <port> is needed");
  if (listen_port < 0 || listen_port > 65535) usage("bad --listen port");
  if (proxy.link.total > 0) {
    proxy.shared_up = std::make_unique<SharedCap>(proxy.link.total);
    proxy.shared_down = std::make_unique<SharedCap>(proxy.link.total);
  }

  if (::pipe2(stop_pipe, O_CLOEXEC) != 0) return 1;
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGTERM, on_stop_signal);
  ::signal(SIGINT, on_stop_signal);

  const int listener = listen_on(listen_port);
  std::printf("listening %d\n", bound_port(listener));
  std::fflush(stdout);
  std::fprintf(stderr, "link: RTT %.1f ms, %.1f MB/s per connection, %.1f MB/s in all (0: no cap), upstream %d\n",
               std::chrono::duration<double, std::milli>(proxy.link.rtt).count(), proxy.link.rate / 1e6,
               proxy.link.total / 1e6, proxy.upstream_port);
  for (;;) {
    pollfd fds[2] = {{listener, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) break;
    const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client >= 0) serve(proxy, client);
  }
  std::fprintf(stderr, "link: %llu connections, %llu bytes up, %llu bytes down (connections closed so far)\n",
               static_cast<unsigned long long>(proxy.totals.connections.load()),
               static_cast<unsigned long long>(proxy.totals.up.load()),
               static_cast<unsigned long long>(proxy.totals.down.load()));
  std::fflush(stderr);
  // Connections still open end with the process; their threads are not joined.
  ::_exit(0);
}
