// The bridge's connections under a hostile local client: floods of refused requests, heads that trickle
// in or never end, idle kept-alive connections, and requests hidden in the body of a refused one. None of
// them may keep the page's commands from an answer.
#include <atomic>
#include <thread>

#include "tests/shell/raw_socket.h"
#include "tests/shell/shell_fixture.h"

namespace orvel_depot_lib {
namespace {

using namespace std::chrono_literals;
using testing::RunningShell;

const std::string NEED_PASSWORD_CALL = R"({"cmd":"need_password","args":{}})";
const std::string LOCKED_ENVELOPE = R"({"code":"SUCCESS","msg":null,"data":true})";
const std::string PROBE_CALL = R"({"cmd":"event.listen","args":{"event":"probe"}})";

std::string host_line(const RunningShell& shell) { return "Host: 127.0.0.1:" + std::to_string(shell.port()) + "\r\n"; }

std::string ipc_request(const RunningShell& shell, const std::string& token_line, const std::string& body) {
  return "POST /__ovd/ipc HTTP/1.1\r\n" + host_line(shell) + token_line +
         "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string status_line(const std::string& text) { return text.substr(0, text.find("\r\n")); }

// Commands from a fresh client, each of which must be answered (within the client's generous timeout).
void expect_commands_answer(const RunningShell& shell, int calls) {
  for (int i = 0; i < calls; ++i) {
    auto r = shell.ipc(NEED_PASSWORD_CALL);
    ASSERT_TRUE(r) << "call " << i << " got no answer";
    EXPECT_EQ(r->body, LOCKED_ENVELOPE);
  }
}

TEST(BridgeConnections, RefusedFloodsAndTricklingHeadsLeaveCommandsAnswering) {
  RunningShell shell;
  const std::string refused = "GET /x HTTP/1.1\r\n" + host_line(shell) + "\r\n";
  std::vector<int> refusing(60);
  std::vector<int> trickling(300);
  for (int& fd : refusing) {
    fd = testing::connect_loopback(shell.port());
    ASSERT_GE(fd, 0);
    testing::send_all(fd, refused);
  }
  for (int& fd : trickling) {
    fd = testing::connect_loopback(shell.port());
    ASSERT_GE(fd, 0);
    testing::send_all(fd, "GET / HTTP/1.1\r\n" + host_line(shell));
  }
  // Both kinds keep at it the whole time: a refused connection that is still open asks again, one that
  // was closed is opened anew; a trickling head grows by one line every 200 ms.
  std::atomic<bool> stop = false;
  std::atomic<int> closed_after_refusal = 0;
  std::thread attacker([&] {
    while (!stop) {
      for (int& fd : refusing) {
        if (testing::readable(fd, 0)) {
          const auto got = testing::read_until(fd, "", 20ms);
          if (got.closed) {
            ++closed_after_refusal;
            ::close(fd);
            fd = testing::connect_loopback(shell.port());
          }
        }
        testing::send_all(fd, refused);
      }
      for (int fd : trickling) testing::send_all(fd, "X-Slow: 1\r\n");
      std::this_thread::sleep_for(200ms);
    }
  });
  std::this_thread::sleep_for(500ms);
  expect_commands_answer(shell, 20);
  stop = true;
  attacker.join();
  EXPECT_GT(closed_after_refusal, 0);
  for (int fd : refusing) ::close(fd);
  for (int fd : trickling) ::close(fd);
}

TEST(BridgeConnections, ARefusedRequestClosesItsConnection) {
  RunningShell shell(shell::BridgeOptions{.io_timeout = 30s});  // no idle limit ends it in the test's time
  const int fd = testing::connect_loopback(shell.port());
  ASSERT_GE(fd, 0);
  // Two token-less requests in one write: the first is refused, the second is never read.
  const std::string refused = "GET /x HTTP/1.1\r\n" + host_line(shell) + "\r\n";
  testing::send_all(fd, refused + refused);
  const auto got = testing::read_to_close(fd, 10s);
  ::close(fd);
  EXPECT_TRUE(got.closed);
  EXPECT_EQ(status_line(got.text), "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(testing::status_lines(got.text), 1);
}

TEST(BridgeConnections, HeadsThatNeverEndAreCutOffInBoundedTime) {
  RunningShell shell(shell::BridgeOptions{.io_timeout = 2s});
  std::vector<int> fds;
  for (const std::string& start : {std::string("GET / HTTP/1.1\r\n"), std::string("GET / HTTP/1.1\r\n") + host_line(shell),
                                   std::string("G"), std::string()}) {
    fds.push_back(testing::connect_loopback(shell.port()));
    ASSERT_GE(fds.back(), 0);
    testing::send_all(fds.back(), start);
  }
  // Each connection keeps sending a byte of its head now and then (or nothing), so no single read waits
  // long; the head as a whole must still arrive in bounded time.
  std::vector<bool> closed(fds.size(), false);
  const auto end = std::chrono::steady_clock::now() + 15s;
  while (std::chrono::steady_clock::now() < end && std::find(closed.begin(), closed.end(), false) != closed.end()) {
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (closed[i]) continue;
      if (i < 2 && !testing::send_all(fds[i], "X")) closed[i] = true;
      if (testing::readable(fds[i], 0) && testing::read_until(fds[i], "", 10ms).closed) closed[i] = true;
    }
    std::this_thread::sleep_for(250ms);
  }
  for (std::size_t i = 0; i < fds.size(); ++i) {
    EXPECT_TRUE(closed[i]) << "connection " << i << " is still open";
    ::close(fds[i]);
  }
}

TEST(BridgeConnections, IdleKeptAliveConnectionsHoldNoWorker) {
  RunningShell shell(shell::BridgeOptions{.threads = 4, .io_timeout = 30s});
  std::vector<std::unique_ptr<httplib::Client>> idle;
  for (int i = 0; i < 12; ++i) {
    idle.push_back(shell.client());
    idle.back()->set_keep_alive(true);
    auto r = idle.back()->Post("/__ovd/ipc", NEED_PASSWORD_CALL, "application/json");
    ASSERT_TRUE(r);
  }
  expect_commands_answer(shell, 5);
}

// Answers held in memory are written straight from the worker as far as the socket takes them; the rest
// must follow whole, and the kept-alive connection must go on with its next request.
TEST(BridgeConnections, LargeAnswersToASlowReaderArriveWholeAndTheConnectionGoesOn) {
  RunningShell shell;
  std::string big(8u << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 13 % 251);
  shell.app().stream().set_handler([&](StreamBoundaryCounter&, const shell::HttpRequest& req)
                                       -> Expected<shell::HttpResponse, std::string> {
    const std::string body = req.path == "big" ? big : std::string("small");
    return shell::HttpResponse{.status = 200, .headers = {}, .body = Bytes(body.begin(), body.end())};
  });
  const int fd = testing::connect_loopback(shell.port());
  ASSERT_GE(fd, 0);
  const auto request = [&](const std::string& method, const std::string& path) {
    return method + " /__ovd/stream/" + path + " HTTP/1.1\r\n" + host_line(shell) + "X-Orvel-Token: " + shell.token() +
           "\r\n\r\n";
  };
  // One connection, three requests in a row; the reader stalls before the big answer.
  testing::send_all(fd, request("GET", "big"));
  std::this_thread::sleep_for(300ms);
  const std::string big_head = "Content-Length: " + std::to_string(big.size()) + "\r\n";
  auto got = testing::read_until(fd, "\r\n\r\n", 10s);
  ASSERT_NE(got.text.find(big_head), std::string::npos) << status_line(got.text);
  const std::size_t body_at = got.text.find("\r\n\r\n") + 4;
  testing::read_to_size(fd, got, body_at + big.size(), 20s);
  EXPECT_EQ(got.text.size() - body_at, big.size());
  EXPECT_TRUE(got.text.compare(body_at, std::string::npos, big) == 0);

  testing::send_all(fd, request("HEAD", "big") + request("GET", "small"));
  got = testing::read_until(fd, "\r\n\r\nsmall", 10s);
  ::close(fd);
  EXPECT_FALSE(got.closed);
  EXPECT_EQ(testing::status_lines(got.text), 2) << got.text.substr(0, 2000);
  EXPECT_NE(got.text.find(big_head), std::string::npos);  // the HEAD answer names the length, sends no body
  EXPECT_TRUE(got.text.ends_with("\r\n\r\nsmall")) << got.text.substr(0, 2000);
}

TEST(BridgeConnections, OversizedHeadsAreAnswered431AndClosedBeforeTheTokenCheck) {
  RunningShell shell;
  const std::string token_line = "X-Orvel-Token: " + shell.token() + "\r\n";
  std::string big_lines;  // 70 KiB in 70 lines
  for (int i = 0; i < 70; ++i) big_lines += "X-Pad-" + std::to_string(i) + ": " + std::string(1010, 'p') + "\r\n";
  std::string many_lines;  // 101 short lines
  for (int i = 0; i < 101; ++i) many_lines += "X-Line-" + std::to_string(i) + ": 1\r\n";
  std::string fitting;  // 99 lines and 60 KiB with the host and token lines
  for (int i = 0; i < 97; ++i) fitting += "X-Fit-" + std::to_string(i) + ": " + std::string(600, 'f') + "\r\n";
  struct Case {
    const char* what;
    std::string head_lines;
    std::string status;
  };
  for (const auto& c : {Case{"over 64 KiB, no token", big_lines, "HTTP/1.1 431 Request Header Fields Too Large"},
                        Case{"over 64 KiB, token", token_line + big_lines, "HTTP/1.1 431 Request Header Fields Too Large"},
                        Case{"101 lines, no token", many_lines, "HTTP/1.1 431 Request Header Fields Too Large"},
                        Case{"101 lines, token", token_line + many_lines, "HTTP/1.1 431 Request Header Fields Too Large"},
                        Case{"within both limits", token_line + fitting, "HTTP/1.1 200 OK"}}) {
    SCOPED_TRACE(c.what);
    const int fd = testing::connect_loopback(shell.port());
    ASSERT_GE(fd, 0);
    const std::string body = NEED_PASSWORD_CALL;
    testing::send_all(fd, "POST /__ovd/ipc HTTP/1.1\r\n" + host_line(shell) + c.head_lines +
                              "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    const auto got = testing::read_until(fd, c.status == "HTTP/1.1 200 OK" ? LOCKED_ENVELOPE : std::string(), 10s);
    ::close(fd);
    EXPECT_EQ(status_line(got.text), c.status);
    if (c.status != "HTTP/1.1 200 OK") {
      EXPECT_TRUE(got.closed);
    }
  }
  expect_commands_answer(shell, 1);
}

TEST(BridgeConnections, PastTheCapTheOldestConnectionsWithoutCredentialAreClosedFirst) {
  RunningShell shell(shell::BridgeOptions{.io_timeout = 60s});  // no idle limit ends them in the test's time
  const std::string token_line = "X-Orvel-Token: " + shell.token() + "\r\n";
  // A connection that has shown the token and now idles between two requests, older than all the rest.
  const int page = testing::connect_loopback(shell.port());
  ASSERT_GE(page, 0);
  testing::send_all(page, ipc_request(shell, token_line, NEED_PASSWORD_CALL));
  ASSERT_NE(testing::read_until(page, LOCKED_ENVELOPE, 10s).text.find(LOCKED_ENVELOPE), std::string::npos);

  constexpr int CAP = 256;
  constexpr int EXTRA = 44;
  std::vector<int> idle(CAP + EXTRA);
  for (int& fd : idle) {
    fd = testing::connect_loopback(shell.port());
    ASSERT_GE(fd, 0);
  }
  // The bridge accepts in the order of connecting: each one past the cap closes the oldest.
  for (int i = 0; i < EXTRA; ++i) ASSERT_TRUE(testing::read_to_close(idle[i], 10s).closed) << "connection " << i;
  // The newest are still open and answered (refused, without the token).
  const std::string refused = "GET /x HTTP/1.1\r\n" + host_line(shell) + "\r\n";
  for (int i = EXTRA; i < CAP + EXTRA; ++i) {
    testing::send_all(idle[i], refused);
    EXPECT_EQ(status_line(testing::read_until(idle[i], "\r\n", 10s).text), "HTTP/1.1 403 Forbidden") << "connection " << i;
  }
  for (int fd : idle) ::close(fd);

  testing::send_all(page, ipc_request(shell, token_line, NEED_PASSWORD_CALL));
  const auto again = testing::read_until(page, LOCKED_ENVELOPE, 10s);
  ::close(page);
  EXPECT_EQ(status_line(again.text), "HTTP/1.1 200 OK");
  EXPECT_FALSE(again.closed);
}

TEST(BridgeConnections, ARequestWithTwoHostHeadersIsRefusedWith400AndRunsNothing) {
  RunningShell shell;
  const std::string token_line = "X-Orvel-Token: " + shell.token() + "\r\n";
  const std::string own = host_line(shell);
  const std::string other = "Host: evil.example\r\n";
  for (const std::string& hosts : {own + other, other + own, own + own}) {
    SCOPED_TRACE(hosts);
    const int fd = testing::connect_loopback(shell.port());
    ASSERT_GE(fd, 0);
    testing::send_all(fd, "POST /__ovd/ipc HTTP/1.1\r\n" + hosts + token_line +
                              "Content-Type: application/json\r\nContent-Length: " + std::to_string(PROBE_CALL.size()) +
                              "\r\n\r\n" + PROBE_CALL);
    const auto got = testing::read_to_close(fd, 10s);
    ::close(fd);
    EXPECT_EQ(status_line(got.text), "HTTP/1.1 400 Bad Request");
    EXPECT_TRUE(got.closed);
    EXPECT_FALSE(shell.app().events().has_listeners("probe"));
  }
  expect_commands_answer(shell, 1);
}

TEST(BridgeConnections, ARequestInTheBodyOfARefusedOneNeverRuns) {
  RunningShell shell;
  const std::string token_line = "X-Orvel-Token: " + shell.token() + "\r\n";
  const std::string hidden = ipc_request(shell, token_line, PROBE_CALL);
  const std::string chunk_size = [&] {
    char text[32];
    std::snprintf(text, sizeof text, "%zx\r\n", hidden.size());
    return std::string(text);
  }();
  // Each request is sent as a head first; the body goes only once the answer to the head has come, as
  // a client that smuggles a request would send it.
  struct Case {
    const char* what;
    std::string head;
    std::string body;
    std::string status;
  };
  const auto sized = [&](const std::string& start, std::size_t length) {
    return start + host_line(shell) + "Content-Length: " + std::to_string(length) + "\r\n\r\n";
  };
  for (const auto& c : {
           Case{"no token, sized body", sized("POST /__ovd/ipc HTTP/1.1\r\n", hidden.size()), hidden, "HTTP/1.1 403 Forbidden"},
           Case{"no token, GET with a body", sized("GET /x HTTP/1.1\r\n", hidden.size()), hidden, "HTTP/1.1 403 Forbidden"},
           Case{"token, chunked body",
                "POST /__ovd/ipc HTTP/1.1\r\n" + host_line(shell) + token_line + "Transfer-Encoding: chunked\r\n\r\n",
                chunk_size + hidden + "\r\n0\r\n\r\n", "HTTP/1.1 413 Payload Too Large"},
           Case{"token, body over the limit", sized("POST /__ovd/ipc HTTP/1.1\r\n" + token_line, 99999999), hidden,
                "HTTP/1.1 413 Payload Too Large"},
       }) {
    SCOPED_TRACE(c.what);
    const int fd = testing::connect_loopback(shell.port());
    ASSERT_GE(fd, 0);
    testing::send_all(fd, c.head);
    auto got = testing::read_until(fd, "\r\n\r\n", 10s);
    testing::send_all(fd, c.body);
    const auto rest = testing::read_to_close(fd, 10s);
    ::close(fd);
    got.text += rest.text;
    EXPECT_EQ(status_line(got.text), c.status);
    EXPECT_EQ(testing::status_lines(got.text), 1) << got.text;
    EXPECT_TRUE(got.closed || rest.closed);
    EXPECT_FALSE(shell.app().events().has_listeners("probe"));
  }
}

}  // namespace
}  // namespace orvel_depot_lib
