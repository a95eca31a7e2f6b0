// One HTTP exchange over libcurl, with the limits every outgoing transfer carries.
//
// `send` runs one request to its end on the calling thread (a blocking call: run it on a worker thread,
// never on a request thread of the bridge). Requests to one server, from any thread, reuse the kept-alive
// connections earlier requests left open (platform/http/handle_pool.h), so there is no TCP or TLS
// handshake per request, per chunk or per file, unless their limits forbid reuse. A kept connection the
// server closed while it was idle is noticed and replaced before use; one it closes under a request fails
// that request as a transport failure (ReqwestError), unless curl can send the request again whole on a
// fresh connection by itself. Every request has a connect time-out (which covers the TLS handshake), a
// stall limit and, unless its limits set none, an overall deadline, follows no redirect, speaks only the
// schemes it is allowed, offers HTTP/2 over TLS and falls back to HTTP/1.1, and verifies server
// certificates against `root_certificates()`. An exchange in flight ends at once when the program shuts
// down (runtime::process_stop()) or when a StopScope of its thread says so. Errors name no query string
// and no user info.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/error.h"

namespace orvel_depot_lib::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::size_t MAX_BODY_PIECE = 1 << 20;

enum class Schemes { HttpsOnly, HttpOrHttps };

struct Limits {
  long connect_timeout_ms = 5000;
  // A transfer that moves fewer than `stall_bytes_per_second` for `stall_seconds` is abandoned.
  long stall_bytes_per_second = 1;
  long stall_seconds = 60;
  // A reply body above this size fails the exchange.
  std::uint64_t max_reply_bytes = 1 << 20;
  Schemes schemes = Schemes::HttpsOnly;
  // The whole exchange, connect to last byte, ends after this long; 0 sets no overall deadline (a large
  // transfer may set its own per request, see Request::deadline_ms).
  long deadline_ms = 120'000;
  // false: the exchange opens a connection of its own and closes it at its end, reusing none and
  // leaving none open for the next.
  bool reuse_connection = true;
};

// Fills `buffer` with the next piece of a streamed body: the count written, 0 at the end, or a message.
using BodySource = std::function<Expected<std::size_t, std::string>(std::span<char> buffer)>;

struct Request {
  std::string method;  // GET, PUT, POST or DELETE
  std::string url;
  Headers headers;     // sent in this order; an empty value is sent as an empty header
  std::string body;    // the body, unless `source` is set
  BodySource source;   // a streamed body of `body_size` bytes
  std::uint64_t body_size = 0;
  // The largest piece `source` is offered at once (the client's send buffer), at most MAX_BODY_PIECE;
  // 0 leaves the client's default of 64 KiB. Larger pieces mean fewer calls and larger writes.
  std::size_t body_piece = 0;
  // The client's receive buffer, which bounds the pieces a reply body arrives in (at most 512 KiB); 0
  // leaves the client's default of 16 KiB. Larger pieces mean fewer reads and calls for a large body.
  std::size_t receive_buffer = 0;
  // Whether the reply body of a status is wanted; when not, the exchange ends after the reply's headers.
  std::function<bool(long status)> want_body = [](long) { return true; };
  // This request's overall deadline in place of Limits::deadline_ms (0: none), e.g. for a large body.
  std::optional<long> deadline_ms;
  // When set, receives the wanted reply body piece by piece as it arrives instead of Response::body (so
  // `max_reply_bytes` does not apply); a message it returns ends the exchange with that failure.
  std::function<Expected<void, std::string>(std::string_view piece)> body_sink;
};

struct Response {
  long status = 0;
  Headers headers;   // of the final reply
  std::string body;  // empty when it was not wanted
};

// Sends `request`; a reply with any status is a Response. A failure to connect, a TLS failure, a stall, a
// passed deadline, a shutdown, a body source failure or an oversized reply is ReqwestError carrying
// curl's description.
Result<Response> send(const Request& request, const Limits& limits);

// The connections that the exchanges of this process have opened so far, each with its TLS handshake;
// an exchange that reuses a kept connection to the same server adds none.
std::uint64_t connections_opened();

// While one lives, every exchange of its thread also ends by `until`: an operation made of several
// exchanges (a set-up, say) bounds them all with one deadline. Scopes nest; the earliest time holds.
class DeadlineScope {
 public:
  explicit DeadlineScope(std::chrono::steady_clock::time_point until);
  ~DeadlineScope();
  DeadlineScope(const DeadlineScope&) = delete;
  DeadlineScope& operator=(const DeadlineScope&) = delete;

 private:
  std::optional<std::chrono::steady_clock::time_point> outer_;
};

// While one lives, every exchange of its thread also ends once `stopped` says yes: none starts, and the
// one in flight is cut off within about a second, however long the server stays silent (libcurl asks
// at least that often while a transfer waits). A transfer that may be told to stop sets one on each
// thread that sends its requests. `stopped` is asked often while data moves: it must be cheap. Scopes
// nest; any of them stops.
class StopScope {
 public:
  explicit StopScope(std::function<bool()> stopped);
  ~StopScope();
  StopScope(const StopScope&) = delete;
  StopScope& operator=(const StopScope&) = delete;

 private:
  friend bool stop_requested();
  std::function<bool()> stopped_;
  const StopScope* outer_;
};

// Whether the exchanges of the calling thread are to end: the program shuts down, or a StopScope of
// this thread says so.
bool stop_requested();

// `url` without user info, query and fragment: the form in which addresses may be logged.
std::string redact_url(std::string_view url);

}  // namespace orvel_depot_lib::http
