// Bridge: the loopback HTTP server between the page and the native side. It listens on 127.0.0.1 on a
// free port and admits only requests that name the bridge as their host and carry the run's token, or a
// capability for their one address (BridgeGuard); everything else is answered 403 before its body is
// read, and so are requests to the routes a browser loads on its own (events, stream, asset, the
// interface's files) that it marks as coming from another site (Sec-Fetch-Site), and every request made
// for a frame (Sec-Fetch-Dest): the interface is never shown inside another page. Every answer forbids
// framing (X-Frame-Options, Content-Security-Policy frame-ancestors) and lets a page run only scripts
// that are files of the bridge's origin (Content-Security-Policy script-src 'self'): no inline script.
// Routes:
//   POST /__ovd/ipc            {"cmd": name, "args": {…}} → 200 application/json with the answer, or
//                              400 text/plain with the rejection text; token header only
//   GET  /__ovd/events         Server-Sent Events: data: {"event": name, "payload": json}; at most
//                              EventHub::MAX_STREAMS at once
//   GET  /__ovd/stream/<id>    the "stream" scheme, answered by the stream route
//   GET  /__ovd/asset/<path>   a local file inside the asset scope, else 403 with an empty body
//   GET  /__ovd/ui/<cap>/<f>   a file of the embedded interface, behind the interface capability
//   GET  /__ovd/loader.js      the loader page's script, the one route open without a credential
//   GET  anything else         the embedded interface, with the entry-page fallback
// How a browser's page gets its credential: the window (or the user) opens the printed address
// "/?token=<token>"; the interface's main module keeps the token in the tab's session storage (per
// origin, so per port, and kept across reloads) and drops it from the address. Its scripts and styles are addressed
// below the interface capability, which the bridge writes into the entry page; media sources and the
// events stream carry "?cap=<capability of their path>", which the page derives from the token. A
// navigation without any credential (a reload) gets a small loader page whose script asks again with
// the token from session storage; nothing else is ever given out without one (the loader's script
// holds nothing of the run). No cookie is ever set.
//
// Connections are served by an event-driven server (HttpServer): idle, slow and refused connections
// hold no worker thread, heads are bounded in size, lines and time, and a refusal closes its connection.
//
// start and stop belong to one owning thread; everything else is safe from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/expected.h"
#include "platform/shell/asset_bundle.h"
#include "platform/shell/asset_scope.h"
#include "platform/shell/bridge_guard.h"
#include "platform/shell/event_hub.h"
#include "platform/shell/http_exchange.h"
#include "platform/shell/plugins.h"

namespace orvel_depot_lib::shell {

class HttpServer;
struct ServerAnswer;
struct ServerRequest;

// The answer of a command: the JSON text, or the rejection text.
using IpcReply = Expected<std::string, Rejection>;
using CommandRoute = std::function<IpcReply(const std::string& name, const nlohmann::json& args)>;
using StreamRoute = std::function<HttpResponse(const HttpRequest& request)>;

struct BridgeOptions {
  // Worker threads for handlers: commands, stream and asset pieces.
  std::size_t threads = 48;
  std::size_t max_body_bytes = 16 * 1024 * 1024;
  // The time a request head may take to arrive (from the wait for it, idle kept-alive time included),
  // and the most a body read or an answer piece may go without progress.
  std::chrono::seconds io_timeout{5};
  std::chrono::milliseconds keep_alive_comment{15000};
};

inline constexpr std::string_view WINDOW_LABEL = "main";
inline constexpr std::string_view SHELL_VERSION = "0.1.0";

class Bridge {
 public:
  Bridge(const AssetBundle& assets, AssetScope scope, EventHub& events, PluginHost& plugins, CommandRoute commands,
         StreamRoute stream, BridgeOptions options = {});
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Binds 127.0.0.1 on a free port and serves on a thread of its own.
  Expected<void, std::string> start();
  // Closes the event streams and stops serving; waits for the serving thread.
  void stop();

  int port() const { return port_; }
  const std::string& token() const { return token_; }
  // "http://127.0.0.1:<port>"
  std::string origin() const;
  // The address the window opens: the origin with "/?token=<token>".
  std::string address() const;
  // Where the interface's files are served for this run: "/__ovd/ui/<capability>/".
  const std::string& interface_prefix() const { return interface_prefix_; }

 private:
  std::optional<ServerAnswer> check_head(const ServerRequest& request) const;
  // Whether a request already found addressed to the bridge carries the token or its address's capability.
  bool credential_admits(const ServerRequest& request) const;
  ServerAnswer route(ServerRequest& request);
  ServerAnswer ipc(ServerRequest& request);
  ServerAnswer events_stream();
  ServerAnswer stream(const ServerRequest& request);
  ServerAnswer local_file(const ServerRequest& request) const;
  ServerAnswer interface_file(std::string_view path) const;

  const AssetBundle& assets_;
  AssetScope scope_;
  EventHub& events_;
  PluginHost& plugins_;
  CommandRoute commands_;
  StreamRoute stream_;
  BridgeOptions options_;
  std::string token_;
  std::unique_ptr<BridgeGuard> guard_;
  std::string interface_prefix_;
  std::unique_ptr<HttpServer> server_;
  int port_ = 0;
};

}  // namespace orvel_depot_lib::shell
