#include "platform/shell/bridge.h"

#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/encoding.h"
#include "platform/shell/http_server.h"
#include "platform/shell/json_depth.h"

namespace orvel_depot_lib::shell {
namespace {

using nlohmann::json;

constexpr std::string_view ROUTE_PREFIX = "/__ovd/";
constexpr std::string_view IPC_PATH = "/__ovd/ipc";
constexpr std::string_view EVENTS_PATH = "/__ovd/events";
constexpr std::string_view STREAM_PREFIX = "/__ovd/stream/";
constexpr std::string_view ASSET_PREFIX = "/__ovd/asset/";
constexpr std::string_view INTERFACE_PREFIX = "/__ovd/ui/";
constexpr std::string_view MALFORMED_BODY = "malformed request body - expected a JSON object with cmd and args";
constexpr std::string_view ENCODED_BODY = "request bodies are taken whole, with a length and without an encoding";
constexpr std::size_t ASSET_PIECE_BYTES = 256 * 1024;

constexpr std::string_view LOADER_SCRIPT_PATH = "/__ovd/loader.js";
// No page of the bridge runs inside another, and none runs a script that is not one of the bridge's files:
// an inline script or code made from text at run time is refused.
constexpr std::string_view SECURITY_POLICY = "frame-ancestors 'none'; script-src 'self'";

// What a navigation without a credential gets: the tab that held the interface before a reload kept the
// token in its session storage, so the loader's script asks for the same address again with the token,
// and the interface takes it back out of the address. It runs in the head, before the body is shown. A
// tab without one is told, in the interface's language and in English, where the address comes from.
constexpr std::string_view LOADER_PAGE = R"(<!DOCTYPE html>
<html lang="zh-CN">
<head><meta charset="UTF-8"><title>欧维空间</title><script src="/__ovd/loader.js"></script></head>
<body>
<p>请打开欧维空间启动时打印的地址。它在启动欧维空间的终端里：程序输出中单独的一行，以 http://127.0.0.1: 开头，含有 token=。</p>
<p lang="en">Open the address that Orvel Depot printed when it started. It is in the terminal that started Orvel Depot: a line of its own in the program's output, beginning with http://127.0.0.1: and holding token=.</p>
</body>
</html>
)";
// Holds nothing of the run: it is served to anyone on the bridge's own address.
constexpr std::string_view LOADER_SCRIPT = R"((function () {
  var token = null;
  try { token = sessionStorage.getItem('ovd_token'); } catch (e) {}
  if (!token) return;
  var url = new URL(location.href);
  url.searchParams.set('token', token);
  location.replace(url.href);
})();
)";

ServerAnswer answer(int status, std::string body, std::string content_type) {
  return ServerAnswer{.status = status, .headers = {{"Content-Type", std::move(content_type)}}, .body = std::move(body)};
}

ServerAnswer refusal() { return ServerAnswer{.status = 403}; }

// A request made for a frame: the interface never runs inside another page.
bool for_a_frame(const ServerRequest& req) {
  const auto dest = req.header("Sec-Fetch-Dest");
  return dest && (iequals(*dest, "iframe") || iequals(*dest, "frame"));
}

// A browser's navigation: marked so by fetch metadata, or, from a browser without it, asking for HTML.
bool is_navigation(const ServerRequest& req) {
  if (const auto dest = req.header("Sec-Fetch-Dest")) return iequals(*dest, "document");
  const auto accept = req.header("Accept");
  return accept && accept->find("text/html") != std::string_view::npos;
}

// The body limit is counted on the bytes the request declares; a chunked or compressed body would be
// read (and inflated) without that bound, and no page of ours sends one.
bool has_unbounded_body(const ServerRequest& req) {
  if (req.header("Transfer-Encoding")) return true;
  const auto encoding = req.header("Content-Encoding");
  return encoding && !encoding->empty() && !iequals(*encoding, "identity");
}

bool from_another_site(const ServerRequest& req) {
  const auto site = req.header("Sec-Fetch-Site");
  return site && *site != "same-origin" && *site != "none";
}

// The addresses that a capability for their path opens (read-only routes the browser loads by itself).
bool takes_capability(std::string_view path) {
  return path == EVENTS_PATH || path.starts_with(STREAM_PREFIX) || path.starts_with(ASSET_PREFIX);
}

// Routes a page of another site can reach with plain tags (<img>, <video>, <script>, EventSource):
// those requests carry no Origin, but a browser names their site in Sec-Fetch-Site.
bool is_tag_reachable(std::string_view path) {
  return takes_capability(path) || path.starts_with(INTERFACE_PREFIX) || path == LOADER_SCRIPT_PATH;
}

bool is_read(const ServerRequest& req) { return req.method == "GET" || req.method == "HEAD"; }

// Two Host headers name two hosts; which one a check reads must never decide whether a request passes.
bool names_two_hosts(const ServerRequest& req) {
  return std::count_if(req.headers.begin(), req.headers.end(), [](const auto& h) { return iequals(h.first, "Host"); }) > 1;
}

RequestFacts facts_of(const ServerRequest& req) {
  return RequestFacts{.host = req.header("Host"), .origin = req.header("Origin")};
}

// The entry page names its scripts, styles and icon from the root ("/assets/…", "./assets/…"); they are
// served below the run's interface prefix, so those addresses are rewritten to start there. Relative
// imports and preloads inside the scripts then stay below it by themselves.
std::string with_interface_prefix(std::string_view html, std::string_view prefix) {
  std::string out;
  out.reserve(html.size() + 8 * prefix.size());
  std::size_t at = 0;
  while (at < html.size()) {
    std::size_t next = std::string_view::npos;
    std::size_t value = 0;
    for (std::string_view attribute : {std::string_view(" src=\""), std::string_view(" href=\"")}) {
      const std::size_t found = html.find(attribute, at);
      if (found < next) {
        next = found;
        value = found + attribute.size();
      }
    }
    if (next == std::string_view::npos) break;
    out.append(html.substr(at, value - at));
    std::string_view rest = html.substr(value);
    if (rest.starts_with("./")) {
      out.append(prefix);
      at = value + 2;
    } else if (rest.starts_with("/") && !rest.starts_with("//")) {
      out.append(prefix);
      at = value + 1;
    } else {
      at = value;
    }
  }
  out.append(html.substr(std::min(at, html.size())));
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
      token_(BridgeGuard::make_token()) {}

Bridge::~Bridge() { stop(); }

std::string Bridge::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string Bridge::address() const { return origin() + "/?" + std::string(TOKEN_QUERY) + "=" + token_; }

Expected<void, std::string> Bridge::start() {
  const auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(options_.io_timeout);
  ServerOptions server_options{.workers = options_.threads,
                               .max_body_bytes = options_.max_body_bytes,
                               .head_timeout = timeout,
                               .io_timeout = timeout,
                               .common_headers = {{"X-Frame-Options", "DENY"},
                                                  {"Content-Security-Policy", std::string(SECURITY_POLICY)}}};
  server_ = std::make_unique<HttpServer>(
      std::move(server_options), [this](const ServerRequest& request) { return check_head(request); },
      [this](ServerRequest& request) { return route(request); });
  auto port = server_->listen();
  if (!port) return Unexpected{port.error()};
  port_ = *port;
  guard_ = std::make_unique<BridgeGuard>(token_, port_);
  interface_prefix_ = std::string(INTERFACE_PREFIX) + guard_->capability(INTERFACE_PREFIX) + "/";
  server_->serve();
  return {};
}

void Bridge::stop() {
  if (!server_) return;
  events_.close_all();
  server_->stop();
}

bool Bridge::credential_admits(const ServerRequest& req) const {
  if (const auto token = req.header(TOKEN_HEADER); token && guard_->token_matches(*token)) return true;
  if (req.method != "GET" && req.method != "HEAD") return false;
  const std::string_view path = req.path();
  if (takes_capability(path)) {
    const auto capability = req.query_value(CAPABILITY_QUERY);
    return capability && guard_->capability_matches(path, *capability);
  }
  if (path.starts_with(INTERFACE_PREFIX)) {
    const std::string_view rest = path.substr(INTERFACE_PREFIX.size());
    const std::string_view given = rest.substr(0, rest.find('/'));
    return rest.size() > given.size() && guard_->capability_matches(INTERFACE_PREFIX, given);
  }
  return false;
}

// Runs on the server's event thread before any body is read: a request that is not admitted costs
// nothing and runs nothing.
std::optional<ServerAnswer> Bridge::check_head(const ServerRequest& req) const {
  if (names_two_hosts(req)) return ServerAnswer{.status = 400};
  if (for_a_frame(req) || !guard_->addressed_to_bridge(facts_of(req))) return refusal();
  const std::string_view path = req.path();
  const bool page = is_read(req) && !path.starts_with(ROUTE_PREFIX);
  const bool loader_script = is_read(req) && path == LOADER_SCRIPT_PATH;
  if (!loader_script && !credential_admits(req)) {
    if (!page) return refusal();
    // The first load (or the loader's second ask) brings the token in the address.
    if (const auto token = req.query_value(TOKEN_QUERY)) {
      if (!guard_->token_matches(*token)) return refusal();
    } else if (is_navigation(req)) {
      ServerAnswer loader = answer(200, std::string(LOADER_PAGE), "text/html");
      loader.headers.emplace_back("Cache-Control", "no-store");
      return loader;
    } else {
      return refusal();
    }
  }
  if (is_tag_reachable(path) && from_another_site(req)) return refusal();
  if (has_unbounded_body(req)) return answer(413, std::string(ENCODED_BODY), "text/plain");
  return std::nullopt;
}

ServerAnswer Bridge::route(ServerRequest& req) {
  const std::string_view path = req.path();
  if (req.method == "POST") return path == IPC_PATH ? ipc(req) : ServerAnswer{.status = 404};
  if (req.method != "GET" && req.method != "HEAD") return ServerAnswer{.status = 404};
  if (path == EVENTS_PATH) return events_stream();
  if (path == LOADER_SCRIPT_PATH) return answer(200, std::string(LOADER_SCRIPT), "text/javascript");
  if (path.starts_with(STREAM_PREFIX)) return stream(req);
  if (path.starts_with(ASSET_PREFIX)) return local_file(req);
  if (path.starts_with(INTERFACE_PREFIX)) {
    const std::string_view rest = path.substr(INTERFACE_PREFIX.size());
    const std::size_t slash = rest.find('/');
    return slash == std::string_view::npos ? ServerAnswer{.status = 404} : interface_file(rest.substr(slash));
  }
  if (path.starts_with(ROUTE_PREFIX)) return ServerAnswer{.status = 404};
  return interface_file(path);
}

ServerAnswer Bridge::ipc(ServerRequest& req) {
  std::string& body = req.body;
  auto call = read_ipc_body(body);
  wipe(body);
  if (!call) return answer(400, std::string(MALFORMED_BODY), "text/plain");
  auto& [name, args] = *call;
  IpcReply reply = PluginHost::is_plugin_operation(name) ? plugins_.call(WINDOW_LABEL, name, args)
                                                         : commands_(name, args);
  wipe(args);
  if (reply) return answer(200, std::move(reply).value(), "application/json");
  return answer(400, std::move(reply).error().text, "text/plain");
}

ServerAnswer Bridge::events_stream() {
  auto stream = events_.open_stream();
  ServerAnswer res{.status = 200, .headers = {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}}};
  res.feed = BodyFeed{
      .take = [stream, opened = std::make_shared<bool>(false)]() -> std::optional<std::string> {
        if (!*opened) {
          *opened = true;
          return std::string(": open\n\n");
        }
        return stream->take();
      },
      .set_waker = [stream](std::function<void()> wake) { stream->set_waker(std::move(wake)); },
      .heartbeat = ": keep-alive\n\n",
      .heartbeat_every = options_.keep_alive_comment,
      .on_end = [this, stream] { events_.close_stream(stream); }};
  return res;
}

ServerAnswer Bridge::stream(const ServerRequest& req) {
  // Ranges are the stream handler's business: it reads the Range header itself and cuts its own answers.
  HttpRequest request{.method = req.method, .path = std::string(req.path().substr(STREAM_PREFIX.size())),
                      .headers = req.headers};
  HttpResponse handled = stream_(request);
  ServerAnswer res{.status = handled.status};
  std::string content_type = "application/octet-stream";
  for (auto& [key, value] : handled.headers) {
    if (iequals(key, "Content-Type")) content_type = value;
    else if (!iequals(key, "Content-Length")) res.headers.emplace_back(key, value);
  }
  res.headers.emplace_back("Content-Type", std::move(content_type));
  if (!handled.provider || handled.provided_length == 0) {
    res.body = std::move(handled.body);
  } else {
    res.provider = std::move(handled.provider);
    res.provided_length = handled.provided_length;
  }
  return res;
}

ServerAnswer Bridge::local_file(const ServerRequest& req) const {
  const auto path = scope_.resolve(percent_decode(req.path().substr(ASSET_PREFIX.size())));
  if (!path) return refusal();
  // Cached media can be large: the file goes out in pieces, read as the client takes them.
  auto in = std::make_shared<std::ifstream>(*path, std::ios::binary);
  std::error_code ec;
  const auto size = std::filesystem::file_size(*path, ec);
  if (!*in || ec) return refusal();
  ServerAnswer res = answer(200, std::string(), content_type_for_file(path->string()));
  if (size == 0) return res;
  res.provided_length = size;
  res.provider = [in](std::uint64_t offset) -> std::optional<Bytes> {
    Bytes piece(ASSET_PIECE_BYTES);
    in->seekg(static_cast<std::streamoff>(offset));
    in->read(reinterpret_cast<char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
    // A file that shrank while it was sent ends the answer short rather than padding it.
    piece.resize(static_cast<std::size_t>(std::max<std::streamsize>(in->gcount(), 0)));
    in->clear();
    if (piece.empty()) return std::nullopt;
    return piece;
  };
  return res;
}

ServerAnswer Bridge::interface_file(std::string_view path) const {
  auto asset = resolve_asset_request(assets_, path);
  if (!asset) return ServerAnswer{.status = 404};
  ServerAnswer res = answer(200, std::string(), asset->content_type);
  if (asset->content_type == "text/html") {
    const std::string_view html(reinterpret_cast<const char*>(asset->body.data()), asset->body.size());
    res.body = with_interface_prefix(html, interface_prefix_);
  } else {
    res.body = std::move(asset->body);
  }
  return res;
}

}  // namespace orvel_depot_lib::shell
