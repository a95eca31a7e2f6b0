// HttpPlugin: the page's outbound HTTP requests, limited to the addresses of the grant's scope. A
// request is opened (its address checked), sent (once, synchronously, with a connect timeout, an overall
// limit, no redirects and a bounded answer), its body read once its transfer has ended, or cancelled.
// Request ids are unique for the life of the plugin; a request is forgotten once its body has been read
// or it has been cancelled, or when it has waited longer than `idle_lifetime` to be sent or read. At most
// `max_requests` are kept at once (a further open is refused).
//
// Thread-safe: the operations may run on many threads at once; a cancel stops a send in progress.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/expected.h"
#include "platform/shell/grants.h"
#include "platform/shell/json_args.h"

namespace orvel_depot_lib::shell {

struct HttpPluginLimits {
  std::chrono::milliseconds default_connect_timeout{30000};
  std::chrono::milliseconds total_timeout{60000};
  std::size_t max_body_bytes = 16 * 1024 * 1024;
  std::size_t max_requests = 64;
  std::chrono::milliseconds idle_lifetime{10 * 60 * 1000};
};

class HttpPlugin {
 public:
  explicit HttpPlugin(HttpPluginLimits limits = {}) : limits_(limits) {}

  // {"method", "url", "headers"?: [[name, value]…], "body"?: text, "connectTimeout"?: ms} → request id.
  Expected<std::uint64_t, Rejection> open(const nlohmann::json& args, const UrlScope* scope);
  // {"rid"} → {"status", "url", "headers": [[name, value]…]}.
  Expected<nlohmann::json, Rejection> send(const nlohmann::json& args);
  // {"rid"} → the body as text (bytes that are not UTF-8 become U+FFFD).
  Expected<nlohmann::json, Rejection> read_body(const nlohmann::json& args);
  // {"rid"} → null; stops a send in progress.
  Expected<nlohmann::json, Rejection> cancel(const nlohmann::json& args);

 private:
  enum class Stage { Opened, Sending, Answered };
  struct Request {
    std::string method, url, body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds connect_timeout{0};
    std::atomic<bool> cancelled = false;
    // Guarded by the plugin's mutex. The answer's body is stored only once its transfer has ended.
    Stage stage = Stage::Opened;
    std::chrono::steady_clock::time_point waiting_since;
    std::string answer_body;
  };
  std::shared_ptr<Request> find(const nlohmann::json& args, std::string_view operation);
  // Forgets requests that waited too long to be sent or read. Runs with the mutex held.
  void drop_stale(std::chrono::steady_clock::time_point now);

  HttpPluginLimits limits_;
  std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, std::shared_ptr<Request>> requests_;
};

}  // namespace orvel_depot_lib::shell
