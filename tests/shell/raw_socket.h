// Raw loopback connections for tests that speak HTTP byte by byte: partial heads, floods, requests hidden
// in bodies. Every call is bounded in time; none throws.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>

namespace orvel_depot_lib::testing {

// A connected socket to 127.0.0.1:port, or -1.
inline int connect_loopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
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

// Sends every byte; false once the peer no longer takes them.
inline bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

inline bool readable(int fd, int wait_ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, wait_ms) > 0;
}

struct Received {
  std::string text;
  bool closed = false;  // the peer closed (or reset) the connection
};

// Reads what the socket offers until `needle` shows (never, when empty), the peer closes or `wait` passes.
inline Received read_until(int fd, std::string_view needle, std::chrono::milliseconds wait) {
  Received got;
  const auto end = std::chrono::steady_clock::now() + wait;
  char buffer[4096];
  while ((needle.empty() || got.text.find(needle) == std::string::npos) && std::chrono::steady_clock::now() < end) {
    if (!readable(fd, 50)) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      got.closed = true;
      break;
    }
    got.text.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

// Reads until `text` holds at least `size` bytes, the peer closes or `wait` passes.
inline void read_to_size(int fd, Received& got, std::size_t size, std::chrono::milliseconds wait) {
  const auto end = std::chrono::steady_clock::now() + wait;
  std::string buffer(64 * 1024, '\0');
  while (got.text.size() < size && std::chrono::steady_clock::now() < end) {
    if (!readable(fd, 50)) continue;
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) {
      got.closed = true;
      break;
    }
    got.text.append(buffer.data(), static_cast<std::size_t>(n));
  }
}

// Everything the peer sends until it closes, or until `wait` passes.
inline Received read_to_close(int fd, std::chrono::milliseconds wait) { return read_until(fd, "", wait); }

// How many answers a text holds (status lines at the start of a line).
inline int status_lines(std::string_view text) {
  int count = 0;
  for (std::size_t at = text.find("HTTP/1.1 "); at != std::string_view::npos; at = text.find("HTTP/1.1 ", at + 1)) {
    if (at == 0 || text[at - 1] == '\n') ++count;
  }
  return count;
}

}  // namespace orvel_depot_lib::testing
