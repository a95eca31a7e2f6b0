// Bridge: the loopback HTTP server between the page and the native side. It listens on 127.0.0.1 on a
// free port and admits only requests that carry the run's token and name the bridge as their host
// (BridgeGuard); everything else is answered 403 before any handler runs, as are requests to the events,
// stream and asset routes that a browser marks as coming from another site (Sec-Fetch-Site). Bodies are
// taken only with a declared length and no encoding (else 413), so the body limit bounds what is read.
// Routes:
//   POST /__ovd/ipc            {"cmd": name, "args": {…}} → 200 application/json with the answer, or
//                              400 text/plain with the rejection text
//   GET  /__ovd/events         Server-Sent Events: data: {"event": name, "payload": json}; at most
//                              EventHub::MAX_STREAMS at once, so streams never take every thread
//   GET  /__ovd/stream/<id>    the "stream" scheme, answered by the stream route
//   GET  /__ovd/asset/<path>   a local file inside the asset scope, else 403 with an empty body
//   GET  anything else         the embedded interface, with the entry-page fallback
// Requests are served by a pool of threads with read and write timeouts, so a slow client or a large
// body holds one thread at most for a bounded time.
//
// start and stop belong to one owning thread; everything else is safe from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "core/expected.h"
#include "platform/shell/asset_bundle.h"
#include "platform/shell/asset_scope.h"
#include "platform/shell/bridge_guard.h"
#include "platform/shell/event_hub.h"
#include "platform/shell/http_exchange.h"
#include "platform/shell/plugins.h"

namespace httplib {
class Server;
}

namespace orvel_depot_lib::shell {

// The answer of a command: the JSON text, or the rejection text.
using IpcReply = Expected<std::string, Rejection>;
using CommandRoute = std::function<IpcReply(const std::string& name, const nlohmann::json& args)>;
using StreamRoute = std::function<HttpResponse(const HttpRequest& request)>;

struct BridgeOptions {
  std::size_t threads = 48;
  std::size_t max_body_bytes = 16 * 1024 * 1024;
  std::chrono::seconds io_timeout{5};
  std::chrono::milliseconds keep_alive_comment{15000};
  // How soon an events stream notices that its client went away.
  std::chrono::milliseconds disconnect_poll{250};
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

 private:
  void install_routes();

  const AssetBundle& assets_;
  AssetScope scope_;
  EventHub& events_;
  PluginHost& plugins_;
  CommandRoute commands_;
  StreamRoute stream_;
  BridgeOptions options_;
  std::unique_ptr<httplib::Server> server_;
  std::string token_;
  std::unique_ptr<BridgeGuard> guard_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace orvel_depot_lib::shell
