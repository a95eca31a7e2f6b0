// Shared helpers of the store tests: the services scripts/test-services started, log capture, and small
// local servers that give replies a real store would not.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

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
