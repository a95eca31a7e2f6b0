// The program's bridge under abuse: bodies that are deep, encoded or endless, heads that never end, many
// idle event streams and forged log lines, each against `orvel-depot --headless` itself.
#include <signal.h>
#include <zlib.h>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_folders.h"
#include "platform/log/log.h"
#include "tests/shell/raw_socket.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace orvel_depot_lib {
namespace {

using namespace std::chrono_literals;

const std::string PROGRAM = std::string(ORVEL_BINARY_DIR) + "/orvel-depot";
const std::string NEED_PASSWORD_CALL = R"({"cmd":"need_password","args":{}})";
const std::string LOCKED_ENVELOPE = R"({"code":"SUCCESS","msg":null,"data":true})";

// One headless run on a home folder of its own, with its bridge's port and token.
class Program {
 public:
  Program() : child_({PROGRAM, "--headless"}, {{"ORVEL_DEPOT_HOME", home_.path().string()}, {"ASAN_OPTIONS", "detect_leaks=0"}}) {
    const auto address = testing::read_bridge_address(child_, 60s);
    if (!address) {
      ADD_FAILURE() << "the program printed no bridge address";
      return;
    }
    child_.keep_reading();
    std::tie(port_, token_) = *address;
  }

  int port() const { return port_; }
  const std::string& token() const { return token_; }
  testing::ChildProcess& child() { return child_; }
  const std::filesystem::path& home() const { return home_.path(); }

  httplib::Result ipc(const std::string& body) {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(20, 0);
    return client.Post("/__ovd/ipc", {{"X-Orvel-Token", token_}}, body, "application/json");
  }
  // The program's resident memory in KiB, from /proc.
  long resident_kib() const {
    std::ifstream status("/proc/" + std::to_string(child_.pid()) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return -1;
  }
  std::string head(const std::string& method, const std::string& path, const std::string& extra) const {
    return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\nX-Orvel-Token: " +
           token_ + "\r\n" + extra + "\r\n";
  }

 private:
  testing::TempDir home_;
  testing::ChildProcess child_;
  int port_ = 0;
  std::string token_;
};

// Sends `head`, then `body` in pieces until all is sent, the server answers or it stops taking bytes;
// the status line of the answer ("" without one).
std::string send_streamed(int port, const std::string& head, const std::function<std::string(std::size_t)>& piece,
                          std::size_t pieces) {
  const int fd = testing::connect_loopback(port);
  if (fd < 0) return "";
  testing::send_all(fd, head);
  for (std::size_t i = 0; i < pieces && !testing::readable(fd, 0); ++i) {
    if (!testing::send_all(fd, piece(i))) break;
  }
  const std::string answer = testing::read_until(fd, "\r\n", 10s).text;
  ::close(fd);
  return answer.substr(0, answer.find("\r\n"));
}

std::string gzip_of_zeros(std::size_t size) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  const std::string zeros(1 << 20, '\0');
  std::string out;
  char buffer[1 << 16];
  for (std::size_t sent = 0; sent < size; sent += zeros.size()) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    z.avail_in = static_cast<uInt>(zeros.size());
    const int flush = sent + zeros.size() >= size ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      deflate(&z, flush);
      out.append(buffer, sizeof buffer - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return out;
}

TEST(BridgeAbuse, DeeplyNestedBodiesAreRefusedAndTheProgramGoesOn) {
  Program program;
  struct Case {
    std::size_t depth;
    int status;
  };
  for (const auto& c : {Case{100, 200}, Case{300'000, 400}}) {
    SCOPED_TRACE(c.depth);
    const std::string nested = std::string(c.depth, '[') + std::string(c.depth, ']');
    for (const std::string& body :
         {R"({"cmd":"need_password","args":)" + nested + "}",
          R"({"cmd":"event.emit","args":{"event":"x","payload":)" + nested + "}}"}) {
      auto r = program.ipc(body);
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, c.status);
    }
  }
  auto r = program.ipc(NEED_PASSWORD_CALL);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, LOCKED_ENVELOPE);
  EXPECT_TRUE(program.child().running());
}

TEST(BridgeAbuse, ChunkedAndCompressedBodiesAreRefusedWithoutBeingRead) {
  Program program;
  ASSERT_TRUE(program.ipc(NEED_PASSWORD_CALL));
  const long before = program.resident_kib();
  ASSERT_GT(before, 0);

  // 64 MiB in chunks of 1 MiB, four times the body limit.
  const std::string chunk(1 << 20, ' ');
  std::ostringstream size_line;
  size_line << std::hex << chunk.size() << "\r\n";
  const std::string framed = size_line.str() + chunk + "\r\n";
  const std::string chunked = send_streamed(
      program.port(), program.head("POST", "/__ovd/ipc", "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n"),
      [&](std::size_t) { return framed; }, 64);
  EXPECT_EQ(chunked, "HTTP/1.1 413 Payload Too Large");

  // 128 MiB of zeros in about 128 KB of gzip.
  const std::string bomb = gzip_of_zeros(128u << 20);
  const std::string gzipped = send_streamed(
      program.port(),
      program.head("POST", "/__ovd/ipc",
                   "Content-Type: application/json\r\nContent-Encoding: gzip\r\nContent-Length: " +
                       std::to_string(bomb.size()) + "\r\n"),
      [&](std::size_t) { return bomb; }, 1);
  EXPECT_EQ(gzipped, "HTTP/1.1 413 Payload Too Large");

  EXPECT_LT(program.resident_kib() - before, 32 * 1024);  // well under either body
  auto r = program.ipc(NEED_PASSWORD_CALL);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, LOCKED_ENVELOPE);
}

TEST(BridgeAbuse, AnEndlessHeadIsCutAt64KiBWithoutBeingBuffered) {
  Program program;
  ASSERT_TRUE(program.ipc(NEED_PASSWORD_CALL));
  const long before = program.resident_kib();
  ASSERT_GT(before, 0);
  // 256 MB of 8 KB header lines on a token-less request: far more than a head may hold.
  const std::string line = "X-Pad: " + std::string(7991, 'p') + "\r\n";
  const std::string status = send_streamed(
      program.port(), "GET /x HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(program.port()) + "\r\n",
      [&](std::size_t) { return line; }, 32'000);
  EXPECT_EQ(status, "HTTP/1.1 431 Request Header Fields Too Large");
  EXPECT_LT(program.resident_kib() - before, 32 * 1024);
  auto r = program.ipc(NEED_PASSWORD_CALL);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, LOCKED_ENVELOPE);
}

TEST(BridgeAbuse, IdleEventStreamsLeaveCommandsAnswering) {
  Program program;
  std::vector<int> streams;
  for (int i = 0; i < 64; ++i) {
    const int fd = testing::connect_loopback(program.port());
    ASSERT_GE(fd, 0);
    testing::send_all(fd, program.head("GET", "/__ovd/events", ""));
    // Served (or already closed for a newer stream) before the next one comes.
    testing::read_until(fd, ": open", 10s);
    streams.push_back(fd);
  }
  // Every stream is open and idle while the command goes out; it must be answered at all (how fast is
  // the bridge bench's concern, not a test's).
  auto r = program.ipc(NEED_PASSWORD_CALL);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, LOCKED_ENVELOPE);
  for (const int fd : streams) ::close(fd);
}

TEST(BridgeAbuse, PageLogMessagesStayOnTheirOwnLine) {
  Program program;
  const std::string forged = "hello\n2030-01-01T00:00:00Z ERROR forged record\r\x1b[2J";
  auto r = program.ipc(nlohmann::json{{"cmd", "log.log"}, {"args", {{"level", "warn"}, {"message", forged}}}}.dump());
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  EXPECT_EQ(program.child().stop(SIGTERM), std::optional<int>(0));

  const AppFolders folders = resolve_app_folders([&](std::string_view name) -> std::optional<std::string> {
    if (name == HOME_OVERRIDE_VARIABLE) return program.home().string();
    return std::nullopt;
  });
  std::ifstream file(std::filesystem::path(folders.log_dir) / log::LOG_FILE_NAME);
  const std::string log_text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  for (const std::string& text : {log_text, program.child().output()}) {
    EXPECT_NE(text.find(R"(hello\n2030-01-01T00:00:00Z ERROR forged record\r\x1b[2J)"), std::string::npos) << text;
    EXPECT_EQ(text.find("\n2030-01-01"), std::string::npos);
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
  }
}

}  // namespace
}  // namespace orvel_depot_lib
