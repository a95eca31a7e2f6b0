#include "platform/shell/bridge.h"

#include <httplib.h>
#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/shell/json_depth.h"

namespace orvel_depot_lib::shell {
namespace {

using nlohmann::json;

constexpr std::string_view IPC_PATH = "/__ovd/ipc";
constexpr std::string_view EVENTS_PATH = "/__ovd/events";
constexpr std::string_view STREAM_PREFIX = "/__ovd/stream/";
constexpr std::string_view ASSET_PREFIX = "/__ovd/asset/";
constexpr std::string_view MALFORMED_BODY = "malformed request body - expected a JSON object with cmd and args";
constexpr std::string_view ENCODED_BODY = "request bodies are taken whole, with a length and without an encoding";
constexpr std::size_t ASSET_PIECE_BYTES = 256 * 1024;

// A body given through a sized provider is sent as it is: the server library would otherwise compress
// plain bodies on its own, at a cost that grows with the largest script of the interface. The body moves
// into the provider whole (a text or bytes), so an answer as large as the main script is never copied.
template <typename Body>
void set_body(httplib::Response& res, int status, Body body, const std::string& content_type) {
  res.status = status;
  auto shared = std::make_shared<Body>(std::move(body));
  const std::size_t size = shared->size();
  res.set_content_provider(size, content_type.c_str(), [shared](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
    return sink.write(reinterpret_cast<const char*>(shared->data()) + offset, length);
  });
}

void refuse(httplib::Response& res) {
  res.status = 403;
  res.body.clear();
}

// The body limit is counted on the bytes the request declares; a chunked or compressed body would be
// read (and inflated) without that bound, and no page of ours sends one.
bool has_unbounded_body(const httplib::Request& req) {
  if (req.has_header("Transfer-Encoding")) return true;
  const std::string encoding = req.get_header_value("Content-Encoding");
  return !encoding.empty() && !iequals(encoding, "identity");
}

// Routes a page of another site can reach with plain tags (<img>, <video>, <script>, EventSource):
// those requests carry no Origin, but a browser names their site in Sec-Fetch-Site.
bool is_tag_reachable(std::string_view path) {
  return path == EVENTS_PATH || path.starts_with(STREAM_PREFIX) || path.starts_with(ASSET_PREFIX);
}
bool from_another_site(const httplib::Request& req) {
  if (!req.has_header("Sec-Fetch-Site")) return false;
  const std::string site = req.get_header_value("Sec-Fetch-Site");
  return site != "same-origin" && site != "none";
}

std::optional<std::string_view> header_of(const httplib::Request& req, const char* name) {
  const auto it = req.headers.find(name);  // the header map compares names without regard to case
  if (it == req.headers.end()) return std::nullopt;
  return std::string_view(it->second);
}

RequestFacts facts_of(const httplib::Request& req) {
  return RequestFacts{.host = header_of(req, "Host"),
                      .origin = header_of(req, "Origin"),
                      .token_header = header_of(req, std::string(TOKEN_HEADER).c_str()),
                      .cookie_header = header_of(req, "Cookie")};
}

// The server has already percent-decoded the path once; asset resolution decodes again, so escape '%'.
std::string escape_percent(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (c == '%') out += "%25";
    else out += c;
  }
  return out;
}

// Reads {"cmd": text, "args": any}; "args" may be left out. Nothing else is accepted.
std::optional<std::pair<std::string, json>> read_ipc_body(const std::string& body) {
  if (!json_depth_within(body)) return std::nullopt;
  json doc = json::parse(body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  const auto cmd = doc.find("cmd");
  if (cmd == doc.end() || !cmd->is_string()) return std::nullopt;
  for (const auto& [key, value] : doc.items()) {
    if (key != "cmd" && key != "args") return std::nullopt;
  }
  json args = doc.contains("args") ? std::move(doc["args"]) : json();
  return std::make_pair(cmd->get<std::string>(), std::move(args));
}

// Commands carry passwords and keys: once answered, no copy of them stays in freed memory of the request
// body or its parsed form. Parsed values nest at most MAX_JSON_DEPTH deep, which bounds the recursion.
void wipe(std::string& text) { sodium_memzero(text.data(), text.size()); }
void wipe(json& value) {
  if (value.is_string()) wipe(value.get_ref<std::string&>());
  if (value.is_structured()) {
    for (auto& inner : value) wipe(inner);  // object keys are names, never secrets
  }
}

}  // namespace

Bridge::Bridge(const AssetBundle& assets, AssetScope scope, EventHub& events, PluginHost& plugins,
               CommandRoute commands, StreamRoute stream, BridgeOptions options)
    : assets_(assets),
      scope_(std::move(scope)),
      events_(events),
      plugins_(plugins),
      commands_(std::move(commands)),
      stream_(std::move(stream)),
      options_(options),
      server_(std::make_unique<httplib::Server>()),
      token_(BridgeGuard::make_token()) {}

Bridge::~Bridge() { stop(); }

std::string Bridge::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string Bridge::address() const { return origin() + "/?" + std::string(TOKEN_QUERY) + "=" + token_; }

Expected<void, std::string> Bridge::start() {
  const std::size_t threads = options_.threads;
  server_->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  const auto timeout = static_cast<time_t>(options_.io_timeout.count());
  server_->set_read_timeout(timeout, 0);
  server_->set_write_timeout(timeout, 0);
  server_->set_keep_alive_timeout(timeout);
  server_->set_keep_alive_max_count(10000);
  server_->set_payload_max_length(options_.max_body_bytes);
  // Answers go out as header and body writes; without this, Nagle's algorithm holds the body until
  // the client's delayed acknowledgement and a round trip takes tens of milliseconds.
  server_->set_tcp_nodelay(true);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) return Unexpected{std::string("cannot listen on 127.0.0.1")};
  guard_ = std::make_unique<BridgeGuard>(token_, port_);
  install_routes();
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // The server's stop() only ends a listen loop that has begun: a stop that came earlier would be lost
  // and the join would wait for ever. Return only once the loop runs.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return {};
}

void Bridge::stop() {
  if (!thread_.joinable()) return;
  events_.close_all();
  server_->stop();
  thread_.join();
}

void Bridge::install_routes() {
  using Handled = httplib::Server::HandlerResponse;
  // Runs before any body is read: a request that is not admitted costs nothing and runs nothing.
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    const RequestFacts facts = facts_of(req);
    if (req.method == "GET" && req.path == "/" && req.has_param(std::string(TOKEN_QUERY).c_str()) &&
        guard_->addressed_to_bridge(facts) && guard_->token_matches(req.get_param_value(TOKEN_QUERY.data()))) {
      // The window's first load: hand the token over as a cookie and drop it from the address.
      res.set_header("Set-Cookie", guard_->session_cookie());
      res.set_redirect("/", 303);
      return Handled::Handled;
    }
    if (!guard_->admits(facts) || (is_tag_reachable(req.path) && from_another_site(req))) {
      refuse(res);
      return Handled::Handled;
    }
    if (has_unbounded_body(req)) {
      set_body(res, 413, std::string(ENCODED_BODY), "text/plain");
      return Handled::Handled;
    }
    // The server would cut every answer to the request's Range on its own, even one the stream
    // handler has already cut (206) — twice-cut bytes. Ranges are the stream handler's business: it reads
    // the Range header itself, and every other route answers whole. The request object is not const
    // (the library hands out a const view of its own local), so clearing its parsed ranges is defined.
    const_cast<httplib::Request&>(req).ranges.clear();
    return Handled::Unhandled;
  });

  server_->Post(std::string(IPC_PATH), [this](const httplib::Request& req, httplib::Response& res) {
    // The library hands out a const view of its own, non-const request object (see the ranges above).
    std::string& body = const_cast<httplib::Request&>(req).body;
    auto call = read_ipc_body(body);
    wipe(body);
    if (!call) return set_body(res, 400, std::string(MALFORMED_BODY), "text/plain");
    auto& [name, args] = *call;
    IpcReply reply = PluginHost::is_plugin_operation(name) ? plugins_.call(WINDOW_LABEL, name, args)
                                                           : commands_(name, args);
    wipe(args);
    if (reply) return set_body(res, 200, std::move(reply).value(), "application/json");
    set_body(res, 400, std::move(reply).error().text, "text/plain");
  });

  server_->Get(std::string(EVENTS_PATH), [this](const httplib::Request&, httplib::Response& res) {
    auto stream = events_.open_stream();
    res.set_header("Cache-Control", "no-cache");
    const auto keep_alive = options_.keep_alive_comment;
    const auto poll = options_.disconnect_poll;
    // The wait for the next message is cut into short slices: a client that went away is noticed
    // within one slice, and its server thread is free again.
    res.set_chunked_content_provider(
        "text/event-stream",
        [stream, keep_alive, poll, first = true](std::size_t, httplib::DataSink& sink) mutable {
          if (first) {
            first = false;
            static constexpr std::string_view OPENED = ": open\n\n";
            return sink.write(OPENED.data(), OPENED.size());
          }
          std::chrono::milliseconds quiet{0};
          while (true) {
            auto message = stream->next(poll);
            if (!message || !sink.is_writable()) return false;
            if (message->empty()) {
              quiet += poll;
              if (quiet < keep_alive) continue;
              *message = ": keep-alive\n\n";
            }
            return sink.write(message->data(), message->size());
          }
        },
        [this, stream](bool) { events_.close_stream(stream); });
  });

  server_->Get(std::string(STREAM_PREFIX) + "(.*)", [this](const httplib::Request& req, httplib::Response& res) {
    HttpRequest request{.method = req.method, .path = req.matches[1].str(), .headers = {}};
    for (const auto& [key, value] : req.headers) request.headers.emplace_back(key, value);
    HttpResponse answer = stream_(request);
    std::string content_type = "application/octet-stream";
    for (auto& [key, value] : answer.headers) {
      if (iequals(key, "Content-Type")) content_type = value;
      else if (!iequals(key, "Content-Length")) res.set_header(key.c_str(), value);
    }
    if (!answer.provider) return set_body(res, answer.status, std::move(answer.body), content_type);
    res.status = answer.status;
    res.set_content_provider(
        answer.provided_length, content_type.c_str(),
        [provider = std::move(answer.provider)](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          auto piece = provider(offset);
          if (!piece || piece->empty()) return false;
          return sink.write(reinterpret_cast<const char*>(piece->data()), std::min(length, piece->size()));
        });
  });

  server_->Get(std::string(ASSET_PREFIX) + "(.*)", [this](const httplib::Request& req, httplib::Response& res) {
    const auto path = scope_.resolve(req.matches[1].str());
    if (!path) return refuse(res);
    // Cached media can be large: the file goes out in pieces, read as the client takes them.
    auto in = std::make_shared<std::ifstream>(*path, std::ios::binary);
    std::error_code ec;
    const auto size = std::filesystem::file_size(*path, ec);
    if (!*in || ec) return refuse(res);
    res.status = 200;
    res.set_content_provider(
        static_cast<std::size_t>(size), content_type_for_file(path->string()).c_str(),
        [in, piece = std::string(ASSET_PIECE_BYTES, '\0')](std::size_t offset, std::size_t length,
                                                          httplib::DataSink& sink) mutable {
          in->seekg(static_cast<std::streamoff>(offset));
          in->read(piece.data(), static_cast<std::streamsize>(std::min(length, piece.size())));
          const auto got = static_cast<std::size_t>(in->gcount());
          // A file that shrank while it was sent ends the answer short rather than padding it.
          return got > 0 && sink.write(piece.data(), got);
        });
  });

  server_->Get("/__ovd/.*", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });

  server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    auto asset = resolve_asset_request(assets_, escape_percent(req.path));
    if (!asset) {
      res.status = 404;
      return;
    }
    set_body(res, 200, std::move(asset->body), asset->content_type);
  });
}

}  // namespace orvel_depot_lib::shell
