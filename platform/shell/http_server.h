// HttpServer: the bridge's HTTP/1.1 server on 127.0.0.1, event-driven. A few event threads read and write
// the connections (each connection stays on one of them); a pool of worker threads runs the request
// handler and the body providers, the only code that may block, and writes an answer held in memory as
// far as the socket takes it at once. So a connection costs a worker only while its request is handled:
// an idle kept-alive connection, a head that trickles in and a refused request cost none.
//
// What a connection may send is bounded before anything is judged:
//   - a request head must arrive whole within `head_timeout` of the wait for it (an idle kept-alive
//     connection included), else the connection closes without an answer;
//   - a head over `max_head_bytes` or `max_head_lines` header lines is answered 431, unread bytes are
//     never buffered;
//   - a body is taken only with a declared length of at most `max_body_bytes` (else 413), within
//     `io_timeout`.
// A connection is trusted once one of its heads has passed the head check (which lets through only
// requests that show the credential). At most `max_untrusted` connections that are not yet trusted are
// held: each one accepted past that closes the oldest idle one first (idle: nothing of it waits to be
// read), or the oldest of all when none is idle. A trusted connection is never closed for this.
//
// Every answer given before the request's body was read (a refusal by the head check, 413, 431, 400)
// closes the connection, so unread body bytes can never be taken for a request of their own. Each answer
// carries `common_headers`. An answer piece that makes no progress for `io_timeout` closes the connection.
//
// listen, serve and stop belong to one owning thread. The head check runs on an event thread and must be
// quick; the handler runs on a worker thread, for one request of a connection at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/bytes.h"
#include "core/expected.h"
#include "platform/shell/http_exchange.h"

namespace orvel_depot_lib::shell {

struct ServerOptions {
  std::size_t event_threads = 4;
  std::size_t workers = 48;
  std::size_t max_head_bytes = 64 * 1024;
  std::size_t max_head_lines = 100;
  std::size_t max_untrusted = 256;
  std::size_t max_body_bytes = 16 * 1024 * 1024;
  std::chrono::milliseconds head_timeout{5000};
  std::chrono::milliseconds io_timeout{5000};
  HeaderList common_headers;
};

// One request: its head as sent, and its body once read.
struct ServerRequest {
  std::string method;
  std::string target;  // path and query as sent, still percent-encoded
  HeaderList headers;
  std::string body;

  // The target before any "?".
  std::string_view path() const;
  // The first header with this name, compared without regard to case.
  std::optional<std::string_view> header(std::string_view name) const;
  // The first query parameter with this name, percent-decoded ("+" as a space); nothing without one.
  std::optional<std::string> query_value(std::string_view name) const;
};

// An open-ended body, sent in chunked framing as its source offers pieces (an events stream).
struct BodyFeed {
  // The next piece: "" when none is waiting, nothing once the feed has ended. Never blocks.
  std::function<std::optional<std::string>()> take;
  // Hands the feed the function to call, from any thread, whenever a piece may be waiting.
  std::function<void(std::function<void()>)> set_waker;
  // Sent whenever `heartbeat_every` passed without a piece, so that the client sees the stream alive.
  std::string heartbeat;
  std::chrono::milliseconds heartbeat_every{15000};
  // Called once on the event thread when the answer ends, whichever side ended it.
  std::function<void()> on_end;
};

struct ServerAnswer {
  int status = 200;
  HeaderList headers;  // without Content-Length, Transfer-Encoding or Connection: the server writes them
  // Text or bytes, as the handler holds it: neither is copied to be sent (a stream range, a script).
  std::variant<std::string, Bytes> body;
  // When set, the body is `provided_length` bytes drawn piece by piece on a worker thread.
  BodyProvider provider;
  std::uint64_t provided_length = 0;
  // When set, the body is this feed's, and neither `body` nor `provider` is used.
  std::optional<BodyFeed> feed;

  ByteView body_bytes() const {
    return std::visit([](const auto& b) { return ByteView(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()); },
                      body);
  }
};

// Looks at a request head before its body is read: an answer ends the request there (and closes the
// connection after it); nothing lets the request through to the handler.
using HeadCheck = std::function<std::optional<ServerAnswer>(const ServerRequest& head)>;
using RequestHandler = std::function<ServerAnswer(ServerRequest& request)>;

class HttpServer {
 public:
  HttpServer(ServerOptions options, HeadCheck check, RequestHandler handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds 127.0.0.1 on a free port; the port. Nothing is served before `serve`.
  Expected<int, std::string> listen();
  // Starts serving on the event thread.
  void serve();
  // Stops serving: open connections are dropped, handlers already running finish first.
  void stop();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvel_depot_lib::shell
