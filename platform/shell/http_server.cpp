#include "platform/shell/http_server.h"

#include <boost/asio.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <limits>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "core/encoding.h"
#include "platform/runtime/task_pool.h"

namespace orvel_depot_lib::shell {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// What a connection reads beyond a head it has refused is thrown away: the body the head declared (up to
// DRAIN_MAX_BYTES) and DRAIN_BYTES more, for at most DRAIN_TIME; then the connection is cut even if the
// client is still sending.
constexpr std::uint64_t DRAIN_BYTES = 256 * 1024;
constexpr std::uint64_t DRAIN_MAX_BYTES = 64 * 1024 * 1024;
constexpr std::chrono::milliseconds DRAIN_TIME{1000};
// How long accepting rests when the process is out of descriptors.
constexpr std::chrono::milliseconds ACCEPT_PAUSE{50};
// The read buffer holds one head (bounded by the parser's limit) and what follows it in the same reads.
constexpr std::size_t READ_BUFFER_BYTES = 1024 * 1024;

std::string status_line(int status) {
  const auto reason = http::obsolete_reason(static_cast<http::status>(status));
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
}

ServerAnswer plain_answer(int status) { return ServerAnswer{.status = status, .headers = {}}; }

}  // namespace

std::string_view ServerRequest::path() const {
  const std::string_view t = target;
  return t.substr(0, t.find('?'));
}

std::optional<std::string_view> ServerRequest::header(std::string_view name) const { return find_header(headers, name); }

std::optional<std::string> ServerRequest::query_value(std::string_view name) const {
  const std::size_t mark = target.find('?');
  if (mark == std::string::npos) return std::nullopt;
  std::string_view query = std::string_view(target).substr(mark + 1);
  while (!query.empty()) {
    const std::size_t end = query.find('&');
    const std::string_view pair = query.substr(0, end);
    const std::size_t eq = pair.find('=');
    if (percent_decode(pair.substr(0, eq), true) == name) {
      return eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1), true);
    }
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return std::nullopt;
}

class HttpServer::Impl {
 public:
  // One event loop with its thread; a connection lives on one loop for all its life, so nothing of a
  // connection is ever touched by two event threads.
  struct Loop {
    asio::io_context io{1};
    // Discarded reads (drained bodies, a watched events connection) of the loop's connections all land
    // here; they complete one at a time on the loop's thread and nobody reads what they wrote.
    std::array<char, 4096> scratch{};
    std::thread thread;
  };

  Impl(ServerOptions options, HeadCheck check, RequestHandler handler)
      : options_(std::move(options)),
        check_(std::move(check)),
        handler_(std::move(handler)),
        loops_(make_loops(options_.event_threads)),
        acceptor_(loops_.front()->io),
        accept_pause_(loops_.front()->io) {}

  static std::vector<std::unique_ptr<Loop>> make_loops(std::size_t count) {
    std::vector<std::unique_ptr<Loop>> loops;
    for (std::size_t i = 0; i < std::max<std::size_t>(count, 1); ++i) loops.push_back(std::make_unique<Loop>());
    return loops;
  }

  Expected<int, std::string> listen();
  void serve();
  void stop();

  class Connection;

  // Holds a connection just accepted as not yet trusted; past the cap, the oldest idle one is closed.
  void hold_untrusted(Connection& connection);
  // Takes a connection whose head passed the check out of the untrusted ones; false when it was already
  // closed for the cap (it is then closed too, without running the request).
  bool trust(Connection& connection);
  // Takes a connection out of the untrusted ones, whatever it was (it is closing).
  void forget(Connection& connection);

  const ServerOptions options_;
  const HeadCheck check_;
  const RequestHandler handler_;
  // The connections not yet trusted, oldest first, with each one's place in it. Declared before the loops:
  // connections the loops' handlers still hold leave it when they are destroyed with those handlers.
  std::mutex untrusted_mutex_;
  std::list<Connection*> untrusted_;
  // Declared first, destroyed last: the handlers the loops still hold own the connections.
  std::vector<std::unique_ptr<Loop>> loops_;
  std::size_t next_loop_ = 0;
  tcp::acceptor acceptor_;
  asio::steady_timer accept_pause_;
  std::unique_ptr<runtime::TaskPool> workers_;

 private:
  void accept();
};

class HttpServer::Impl::Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Impl& server, Loop& loop, tcp::socket socket)
      : server_(server), loop_(loop), socket_(std::move(socket)), fd_(socket_.native_handle()), deadline_(loop.io),
        heartbeat_(loop.io), buffer_(READ_BUFFER_BYTES) {}
  ~Connection() { server_.forget(*this); }

  void start() { read_head(); }

  // Closes the connection on its own loop, from any thread.
  void drop() {
    asio::post(loop_.io, [self = shared_from_this()] { self->close(); });
  }

  // Whether nothing the client sent waits unread in the socket. Called from the accepting thread with
  // the untrusted list locked: while the connection is on that list its descriptor is still open.
  // Bytes already taken off the socket count too (heard_): a head read but not yet checked waits on its
  // loop for its turn, and must not be closed as idle meanwhile.
  bool idle() const {
    if (heard_.load(std::memory_order_acquire)) return false;
    int waiting = 0;
    return ::ioctl(fd_, FIONREAD, &waiting) == 0 && waiting == 0;
  }

  // Guarded by the server's untrusted_mutex_.
  std::list<Connection*>::iterator untrusted_at_;
  bool listed_ = false;
  bool dropped_ = false;

 private:
  const ServerOptions& options() const { return server_.options_; }

  // Closes the connection once `wait` passes, unless re-armed or disarmed before.
  void arm(std::chrono::milliseconds wait) {
    const std::uint64_t generation = ++deadline_generation_;
    deadline_.expires_after(wait);
    deadline_.async_wait([self = shared_from_this(), generation](error_code ec) {
      if (!ec && generation == self->deadline_generation_) self->close();
    });
  }
  void disarm() {
    ++deadline_generation_;
    deadline_.cancel();
  }

  void read_head() {
    declared_length_ = 0;
    head_.emplace();
    head_->header_limit(static_cast<std::uint32_t>(options().max_head_bytes));
    // A declared length is judged after the head check, below. (Boost 1.74 takes boost::none here for
    // a limit of zero, so no limit is the largest one.)
    head_->body_limit(std::numeric_limits<std::uint64_t>::max());
    arm(options().head_timeout);
    if (!trusted_ && !heard_.load(std::memory_order_relaxed)) return await_first_bytes();
    read_head_now();
  }
  // The first bytes of a connection not yet trusted are awaited before they are read, so that heard_ is
  // set while they still wait in the socket: from the cap's point of view the connection is never idle
  // between their arrival and the check of its head.
  void await_first_bytes() {
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](error_code ec) {
      if (self->closed_) return;
      if (ec) return self->close();
      self->heard_.store(true, std::memory_order_release);
      self->read_head_now();
    });
  }
  void read_head_now() {
    http::async_read_header(socket_, buffer_, *head_,
                            [self = shared_from_this()](error_code ec, std::size_t) { self->on_head(ec); });
  }

  void on_head(error_code ec) {
    if (closed_) return;
    if (ec == http::error::header_limit) return answer_early(plain_answer(431));
    if (ec) {
      // A head the parser rejects is answered; a client that went away (before or amid a head) is not.
      const bool malformed = ec.category() == make_error_code(http::error::end_of_stream).category() &&
                             ec != http::error::end_of_stream && ec != http::error::partial_message;
      return malformed ? answer_early(plain_answer(400)) : close();
    }
    const auto& head = head_->get();
    std::size_t lines = 0;
    for (auto it = head.begin(); it != head.end(); ++it) ++lines;
    if (lines > options().max_head_lines) return answer_early(plain_answer(431));

    request_ = ServerRequest{.method = std::string(head.method_string()),
                             .target = std::string(head.target()),
                             .headers = {},
                             .body = {}};
    request_.headers.reserve(lines);
    for (const auto& field : head) request_.headers.emplace_back(field.name_string(), field.value());
    keep_alive_ = head.keep_alive();

    declared_length_ = head_->content_length().value_or(0);
    if (auto early = server_.check_(request_)) return answer_early(std::move(*early));
    if (!trusted_) {
      if (!server_.trust(*this)) return close();
      trusted_ = true;
    }
    if (head_->chunked() || declared_length_ > options().max_body_bytes) return answer_early(plain_answer(413));
    if (declared_length_ == 0) return dispatch();
    if (const auto expect = request_.header("Expect"); expect && iequals(*expect, "100-continue")) {
      static constexpr std::string_view CONTINUE = "HTTP/1.1 100 Continue\r\n\r\n";
      arm(options().io_timeout);
      return asio::async_write(socket_, asio::buffer(CONTINUE), [self = shared_from_this()](error_code ec, std::size_t) {
        if (ec) return self->close();
        self->read_body();
      });
    }
    read_body();
  }

  void read_body() {
    body_.emplace(std::move(*head_));
    head_.reset();
    body_->body_limit(options().max_body_bytes);
    arm(options().io_timeout);
    http::async_read(socket_, buffer_, *body_, [self = shared_from_this()](error_code ec, std::size_t) {
      if (self->closed_) return;
      if (ec) return self->close();
      self->request_.body = std::move(self->body_->get().body());
      self->body_.reset();
      self->dispatch();
    });
  }

  void dispatch() {
    disarm();
    head_.reset();
    auto self = shared_from_this();
    const bool queued = server_.workers_->spawn([self] {
      ServerAnswer answer;
      try {
        answer = self->server_.handler_(self->request_);
      } catch (...) {
        // A handler fault must still answer, or the connection would wait for ever.
        answer = plain_answer(500);
        self->must_close_ = true;  // read on the event thread after the post below
      }
      // The event thread leaves the connection alone until the post below: an answer held in memory
      // goes out from here, so it does not wait for the event thread to wake as well.
      const std::size_t written = self->write_now(answer);
      asio::post(self->loop_.io, [self, answer = std::move(answer), written]() mutable {
        self->send(std::move(answer), written);
      });
    });
    if (!queued) close();
  }

  // On the worker, before the answer is handed back: writes as much of an answer held in memory (head and
  // body) as the socket takes without blocking; the bytes written. Streams and provided bodies, and the
  // answer to a failed handler, go out from the event thread.
  std::size_t write_now(const ServerAnswer& answer) {
    if (answer.feed || answer.provider || must_close_) return 0;
    head_out_ = head_text(answer, !keep_alive_);
    const ByteView body = answer.body_bytes();
    const std::size_t body_size = request_.method == "HEAD" ? 0 : body.size();
    std::array<iovec, 2> pieces{iovec{head_out_.data(), head_out_.size()},
                                iovec{const_cast<std::uint8_t*>(body.data()), body_size}};
    msghdr message{};
    message.msg_iov = pieces.data();
    message.msg_iovlen = pieces.size();
    const ssize_t n = ::sendmsg(socket_.native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }

  // An answer given before the body was read; the connection closes after it.
  void answer_early(ServerAnswer answer) {
    keep_alive_ = false;
    body_unread_ = true;
    send(std::move(answer));
  }

  std::string head_text(const ServerAnswer& answer, bool closing) const {
    std::string text = status_line(answer.status);
    const auto add = [&](std::string_view name, std::string_view value) {
      text.append(name).append(": ").append(value).append("\r\n");
    };
    for (const auto& [name, value] : answer.headers) add(name, value);
    for (const auto& [name, value] : options().common_headers) add(name, value);
    if (answer.feed) add("Transfer-Encoding", "chunked");
    else add("Content-Length", std::to_string(answer.provider ? answer.provided_length : answer.body_bytes().size()));
    if (closing) add("Connection", "close");
    text += "\r\n";
    return text;
  }

  // Sends an answer of which `written` bytes (head first, then body) already went out from the worker.
  void send(ServerAnswer answer, std::size_t written = 0) {
    if (closed_) return;
    const bool head_only = request_.method == "HEAD";
    if (answer.feed && (body_unread_ || head_only)) {
      // An early answer or a HEAD request never opens a stream; its source learns so at once.
      if (answer.feed->on_end) answer.feed->on_end();
      answer.feed.reset();
      keep_alive_ = false;
    }
    if (must_close_) keep_alive_ = false;
    const bool closing = !keep_alive_ || answer.feed.has_value();
    answer_ = std::move(answer);
    if (written == 0) head_out_ = head_text(answer_, closing);
    if (answer_.feed && !head_only) {
      arm(options().io_timeout);
      return asio::async_write(socket_, asio::buffer(head_out_), [self = shared_from_this()](error_code ec, std::size_t) {
        if (ec) return self->close();
        self->start_feed();
      });
    }
    if (answer_.provider && answer_.provided_length > 0 && !head_only) {
      arm(options().io_timeout);
      return asio::async_write(socket_, asio::buffer(head_out_), [self = shared_from_this()](error_code ec, std::size_t) {
        if (ec) return self->close();
        self->pump_provider(0);
      });
    }
    const ByteView body = answer_.body_bytes();
    std::array<asio::const_buffer, 2> pieces{asio::buffer(head_out_),
                                             head_only ? asio::const_buffer() : asio::buffer(body.data(), body.size())};
    const std::size_t head_written = std::min(written, head_out_.size());
    pieces[0] += head_written;
    pieces[1] += written - head_written;
    if (pieces[0].size() + pieces[1].size() == 0) return answered();
    arm(options().io_timeout);
    asio::async_write(socket_, pieces, [self = shared_from_this()](error_code ec, std::size_t) {
      if (ec) return self->close();
      self->answered();
    });
  }

  // Draws the piece at `offset` on a worker, then writes it.
  void pump_provider(std::uint64_t offset) {
    if (offset >= answer_.provided_length) return answered();
    disarm();
    auto self = shared_from_this();
    const bool queued = server_.workers_->spawn([self, offset] {
      std::optional<Bytes> piece = self->answer_.provider(offset);
      asio::post(self->loop_.io, [self, offset, piece = std::move(piece)]() mutable {
        if (self->closed_) return;
        // A body that cannot go on ends short; only closing tells the client so.
        if (!piece || piece->empty()) return self->close();
        self->piece_ = std::move(*piece);
        const std::uint64_t left = self->answer_.provided_length - offset;
        const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(left, self->piece_.size()));
        self->arm(self->options().io_timeout);
        asio::async_write(self->socket_, asio::buffer(self->piece_.data(), size),
                          [self, offset, size](error_code ec, std::size_t) {
                            if (ec) return self->close();
                            self->pump_provider(offset + size);
                          });
      });
    });
    if (!queued) close();
  }

  void start_feed() {
    disarm();
    std::weak_ptr<Connection> weak = shared_from_this();
    asio::io_context& io = loop_.io;
    answer_.feed->set_waker([weak, &io] {
      asio::post(io, [weak] {
        if (auto self = weak.lock()) self->pump_feed();
      });
    });
    watch_feed_client();
    schedule_heartbeat();
    pump_feed();
  }

  // The client sends nothing on an events stream; a read completes when it goes away.
  void watch_feed_client() {
    socket_.async_read_some(asio::buffer(loop_.scratch), [self = shared_from_this()](error_code ec, std::size_t) {
      if (self->closed_) return;
      if (ec) return self->close();
      self->watch_feed_client();
    });
  }

  void schedule_heartbeat() {
    heartbeat_.expires_after(answer_.feed->heartbeat_every);
    heartbeat_.async_wait([self = shared_from_this()](error_code ec) {
      if (ec || self->closed_) return;
      if (!self->feed_writing_ && std::chrono::steady_clock::now() - self->last_feed_write_ >= self->answer_.feed->heartbeat_every) {
        self->write_feed_piece(self->answer_.feed->heartbeat);
      }
      self->schedule_heartbeat();
    });
  }

  void pump_feed() {
    if (closed_ || feed_writing_) return;
    std::optional<std::string> piece = answer_.feed->take();
    if (!piece) {
      feed_writing_ = true;
      static constexpr std::string_view LAST_CHUNK = "0\r\n\r\n";
      arm(options().io_timeout);
      return asio::async_write(socket_, asio::buffer(LAST_CHUNK),
                               [self = shared_from_this()](error_code, std::size_t) { self->close(); });
    }
    if (!piece->empty()) write_feed_piece(std::move(*piece));
  }

  void write_feed_piece(std::string piece) {
    char size[20];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    feed_out_ = size + std::move(piece) + "\r\n";
    feed_writing_ = true;
    arm(options().io_timeout);
    asio::async_write(socket_, asio::buffer(feed_out_), [self = shared_from_this()](error_code ec, std::size_t) {
      if (ec) return self->close();
      self->disarm();
      self->feed_writing_ = false;
      self->last_feed_write_ = std::chrono::steady_clock::now();
      self->pump_feed();
    });
  }

  void answered() {
    disarm();
    answer_ = ServerAnswer{};
    piece_.clear();
    if (body_unread_) return drain_and_close();
    if (!keep_alive_) return close();
    request_ = ServerRequest{};
    read_head();
  }

  // The client may still be sending the rest of a refused request: closing with unread bytes would
  // reset the connection and could destroy the answer before the client read it. Stop sending, throw
  // away what arrives for a bounded while, then close.
  void drain_and_close() {
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    buffer_.clear();
    arm(DRAIN_TIME);
    drain();
  }
  void drain() {
    socket_.async_read_some(asio::buffer(loop_.scratch), [self = shared_from_this()](error_code ec, std::size_t n) {
      if (self->closed_) return;
      self->drained_ += n;
      if (ec || self->drained_ > std::min(self->declared_length_, DRAIN_MAX_BYTES) + DRAIN_BYTES) return self->close();
      self->drain();
    });
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    // Off the untrusted list before the descriptor closes: the list's users may still look at it.
    if (!trusted_) server_.forget(*this);
    disarm();
    heartbeat_.cancel();
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    if (answer_.feed && answer_.feed->on_end) {
      auto on_end = std::move(answer_.feed->on_end);
      answer_.feed->on_end = nullptr;
      on_end();
    }
  }

  Impl& server_;
  Loop& loop_;
  tcp::socket socket_;
  const int fd_;
  asio::steady_timer deadline_;
  std::uint64_t deadline_generation_ = 0;
  asio::steady_timer heartbeat_;
  boost::beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> head_;
  std::optional<http::request_parser<http::string_body>> body_;
  ServerRequest request_;
  ServerAnswer answer_;
  std::string head_out_;
  Bytes piece_;
  std::string feed_out_;
  std::chrono::steady_clock::time_point last_feed_write_ = std::chrono::steady_clock::now();
  std::uint64_t declared_length_ = 0;
  std::uint64_t drained_ = 0;
  bool keep_alive_ = true;
  bool body_unread_ = false;
  bool feed_writing_ = false;
  bool must_close_ = false;
  bool closed_ = false;
  bool trusted_ = false;  // one of its heads passed the check (read and written on the loop only)
  std::atomic<bool> heard_ = false;  // its first bytes have arrived (read by the accepting thread)
};

void HttpServer::Impl::hold_untrusted(Connection& connection) {
  std::shared_ptr<Connection> oldest;
  {
    std::lock_guard lock(untrusted_mutex_);
    if (!untrusted_.empty() && untrusted_.size() >= options_.max_untrusted) {
      auto victim = std::find_if(untrusted_.begin(), untrusted_.end(), [](const Connection* c) { return c->idle(); });
      if (victim == untrusted_.end()) victim = untrusted_.begin();
      (*victim)->listed_ = false;
      (*victim)->dropped_ = true;
      // Empty when the connection is being destroyed already (its destructor waits for the lock).
      oldest = (*victim)->weak_from_this().lock();
      untrusted_.erase(victim);
    }
    connection.untrusted_at_ = untrusted_.insert(untrusted_.end(), &connection);
    connection.listed_ = true;
  }
  if (oldest) oldest->drop();
}

bool HttpServer::Impl::trust(Connection& connection) {
  std::lock_guard lock(untrusted_mutex_);
  if (connection.dropped_) return false;
  if (connection.listed_) untrusted_.erase(connection.untrusted_at_);
  connection.listed_ = false;
  return true;
}

void HttpServer::Impl::forget(Connection& connection) {
  std::lock_guard lock(untrusted_mutex_);
  if (connection.listed_) untrusted_.erase(connection.untrusted_at_);
  connection.listed_ = false;
}

Expected<int, std::string> HttpServer::Impl::listen() {
  error_code ec;
  const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
  acceptor_.open(loopback.protocol(), ec);
  if (!ec) acceptor_.bind(loopback, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Unexpected{std::string("cannot listen on 127.0.0.1: ") + ec.message()};
  return acceptor_.local_endpoint().port();
}

void HttpServer::Impl::serve() {
  workers_ = std::make_unique<runtime::TaskPool>(options_.workers);
  accept();
  for (auto& loop : loops_) {
    // Keeps a loop without connections running until stop.
    loop->thread = std::thread([&io = loop->io] {
      auto guard = asio::make_work_guard(io);
      io.run();
    });
  }
}

void HttpServer::Impl::accept() {
  Loop& loop = *loops_[next_loop_++ % loops_.size()];
  acceptor_.async_accept(loop.io, [this, &loop](error_code ec, tcp::socket socket) {
    if (!acceptor_.is_open()) return;
    if (ec) {
      // Out of descriptors (or another passing fault): rest a moment instead of spinning.
      accept_pause_.expires_after(ACCEPT_PAUSE);
      accept_pause_.async_wait([this](error_code) { accept(); });
      return;
    }
    error_code ignored;
    // Answers go out as head and body writes; without this, Nagle's algorithm holds the body until the
    // client's delayed acknowledgement and a round trip takes tens of milliseconds.
    socket.set_option(tcp::no_delay(true), ignored);
    auto connection = std::make_shared<Connection>(*this, loop, std::move(socket));
    hold_untrusted(*connection);
    // Started on its own loop: everything a connection does runs on that loop's thread.
    asio::post(loop.io, [connection = std::move(connection)] { connection->start(); });
    accept();
  });
}

void HttpServer::Impl::stop() {
  if (!workers_) return;
  for (auto& loop : loops_) loop->io.stop();
  for (auto& loop : loops_) {
    if (loop->thread.joinable()) loop->thread.join();
  }
  error_code ignored;
  acceptor_.close(ignored);
  // Handlers still running finish; what they post to the stopped event loop is dropped with it.
  workers_.reset();
}

HttpServer::HttpServer(ServerOptions options, HeadCheck check, RequestHandler handler)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(check), std::move(handler))) {}

HttpServer::~HttpServer() { stop(); }

Expected<int, std::string> HttpServer::listen() { return impl_->listen(); }

void HttpServer::serve() { impl_->serve(); }

void HttpServer::stop() { impl_->stop(); }

}  // namespace orvel_depot_lib::shell
