// StreamScheme: the "stream" scheme's glue between the bridge and the stream handler of the download
// pipeline. Each request is served on its own request thread; whatever the handler answers passes
// through unchanged, and a handler failure (or no handler at all yet) is answered with status 400,
// "content-type: text/plain" and the failure's text.
//
// Thread-safe: serve may run on many threads at once, also while a handler is being installed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/expected.h"
#include "platform/shell/http_exchange.h"

namespace orvel_depot_lib {

// The multipart boundary counter: one per process, starting at 0; only the stream handler moves it.
class StreamBoundaryCounter {
 public:
  // Increments the counter and returns the new value.
  std::int32_t next();

 private:
  std::mutex mutex_;
  std::int32_t value_ = 0;
};

using StreamHandler =
    std::function<Expected<shell::HttpResponse, std::string>(StreamBoundaryCounter&, const shell::HttpRequest&)>;

class StreamScheme {
 public:
  StreamScheme();

  // Installs the stream handler; requests before that are answered with the 400 path.
  void set_handler(StreamHandler handler);
  // Answers one request.
  shell::HttpResponse serve(const shell::HttpRequest& request) const;

 private:
  std::shared_ptr<StreamBoundaryCounter> counter_;
  mutable std::mutex mutex_;
  std::shared_ptr<const StreamHandler> handler_;
};

}  // namespace orvel_depot_lib
