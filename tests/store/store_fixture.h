// Shared helpers of the store tests: the services scripts/test-services started, log capture, and small
// local servers that give replies a real store would not.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/log/log.h"
#include "tests/support/temp_dir.h"

namespace orvel_depot_lib::test {

// services.json of the running test services; fails the test when the harness did not start them.
inline const nlohmann::json& services() {
  static const nlohmann::json state = [] {
    const char* dir = std::getenv("ORVEL_TEST_SERVICES");
    if (dir == nullptr) return nlohmann::json();
    std::ifstream in(std::filesystem::path(dir) / "services.json");
    return in ? nlohmann::json::parse(in, nullptr, false) : nlohmann::json();
  }();
  if (!state.is_object()) ADD_FAILURE() << "test services not running (run through ctest)";
  return state;
}

inline std::string service_text(const char* name) {
  const auto& s = services();
  return s.contains(name) ? s[name].get<std::string>() : std::string();
}
inline int service_port(const char* name) {
  const auto& s = services();
  return s.contains(name) ? s[name].get<int>() : 0;
}

// Makes every connection of this process trust the test CA only.
inline void trust_test_ca() { setenv("ORVEL_DEPOT_CA_FILE", service_text("ca_file").c_str(), 1); }

// Sends the log to a file of its own from now on; text() is everything written there so far.
class LogCapture {
 public:
  LogCapture() { EXPECT_TRUE(log::init_logging(dir_.path())); }
  std::string text() const {
    log::flush();
    std::ifstream in(dir_.path() / log::LOG_FILE_NAME);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

 private:
  orvel_depot_lib::testing::TempDir dir_;
};

// An HTTPS (or plain HTTP) server on 127.0.0.1 answering every request with `handler`.
class LocalServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  LocalServer(Handler handler, const std::string& cert, const std::string& key, const std::string& host = "127.0.0.1") {
    if (cert.empty()) {
      server_ = std::make_unique<httplib::Server>();
    } else {
      server_ = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
    }
    // One request per connection, so that stopping never waits for an idle keep-alive connection.
    server_->set_keep_alive_max_count(1);
    server_->Get(".*", handler);
    server_->Put(".*", handler);
    server_->Post(".*", handler);
    server_->Delete(".*", handler);
    port_ = server_->bind_to_any_port(host.c_str());
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~LocalServer() {
    server_->stop();
    thread_.join();
  }
  int port() const { return port_; }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
};

// A plain-http server on 127.0.0.1 that answers every request 200 with a 1 MB body sent one byte per
// 200 ms: never slow enough for the stall rule, far too slow to finish. `requests()` counts the requests
// that reached it.
class TrickleServer {
 public:
  TrickleServer()
      : server_(
            [this](const httplib::Request&, httplib::Response& res) {
              ++requests_;
              res.set_chunked_content_provider("application/json", [this, sent = std::size_t{0}](
                                                                      std::size_t, httplib::DataSink& sink) mutable {
                if (stop_ || sent == (1u << 20)) return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                ++sent;
                return sink.write("{", 1);
              });
            },
            "", "") {}
  ~TrickleServer() { stop_ = true; }
  int port() const { return server_.port(); }
  int requests() const { return requests_; }

 private:
  std::atomic<bool> stop_ = false;
  std::atomic<int> requests_ = 0;
  LocalServer server_;
};

// A plain HTTP/1.1 server on 127.0.0.1 that keeps connections open between requests, as a store does,
// and can end them the ways a store does. `answer(nth, request_line)` is asked for the nth request of a
// connection (from 0) and gives the whole reply and what follows it, or nothing: then the connection is
// dropped after the request head, without a reply (a kept connection the store closed under the client).
class KeptAliveServer {
 public:
  enum class Then { Keep, Close, Stall };  // after the reply: wait for the next request, close, go silent
  struct Answer {
    std::string reply;
    Then then = Then::Keep;
  };
  using Handler = std::function<std::optional<Answer>(int nth, const std::string& request_line)>;

  // "HTTP/1.1 <status>" with `body` and the extra header lines given.
  static std::string reply(int status, const std::string& body, const std::string& headers = "") {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
           headers + "\r\n" + body;
  }

  explicit KeptAliveServer(Handler answer) : answer_(std::move(answer)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 64);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_all(); });
  }
  ~KeptAliveServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    for (auto& t : connections_threads_) t.join();
    ::close(listener_);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int connections() const { return connections_; }
  int requests() const { return requests_; }

 private:
  void accept_all() {
    for (;;) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      std::lock_guard lock(mutex_);
      if (stopping_) {
        ::close(fd);
        return;
      }
      ++connections_;
      open_.push_back(fd);
      connections_threads_.emplace_back([this, fd] { serve(fd); });
    }
  }
  void serve(int fd) {
    std::string buffered;
    for (int nth = 0;; ++nth) {
      std::size_t head_end;
      while ((head_end = buffered.find("\r\n\r\n")) == std::string::npos) {
        if (!receive(fd, buffered)) return finish(fd);
      }
      const std::string head = buffered.substr(0, head_end);
      buffered.erase(0, head_end + 4);
      ++requests_;
      const auto answer = answer_(nth, head.substr(0, head.find("\r\n")));
      if (!answer) return finish(fd);
      std::string lower = head;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      std::size_t body = 0;
      if (auto at = lower.find("content-length:"); at != std::string::npos) body = std::stoul(lower.substr(at + 15));
      while (buffered.size() < body) {
        if (!receive(fd, buffered)) return finish(fd);
      }
      buffered.erase(0, body);
      if (::send(fd, answer->reply.data(), answer->reply.size(), MSG_NOSIGNAL) < 0) return finish(fd);
      if (answer->then == Then::Close) return finish(fd);
      if (answer->then == Then::Stall) {
        while (receive(fd, buffered)) {
        }
        return finish(fd);
      }
    }
  }
  static bool receive(int fd, std::string& into) {
    char piece[16384];
    const ssize_t n = ::recv(fd, piece, sizeof piece, 0);
    if (n <= 0) return false;
    into.append(piece, static_cast<std::size_t>(n));
    return true;
  }
  void finish(int fd) {
    std::lock_guard lock(mutex_);
    open_.erase(std::remove(open_.begin(), open_.end(), fd), open_.end());
    ::close(fd);
  }

  Handler answer_;
  int listener_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  bool stopping_ = false;
  std::vector<int> open_;
  std::vector<std::thread> connections_threads_;
  std::thread acceptor_;
  std::atomic<int> connections_ = 0;
  std::atomic<int> requests_ = 0;
};

// A TCP port on 127.0.0.1 whose connections the kernel accepts but nobody ever reads or answers.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A port on 127.0.0.1 on which nothing listens (bound, then released).
inline int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

using TempDir = orvel_depot_lib::testing::TempDir;

}  // namespace orvel_depot_lib::test
