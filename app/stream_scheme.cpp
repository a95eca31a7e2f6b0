/*
 * Hands each request to the installed handler and turns a missing handler, an error or a standard
 * exception into a plain text reply.
 */
#include "app/stream_scheme.h"

#include <exception>

namespace orvel_depot_lib {

// The first call returns 1; after 2147483647 comes -2147483648.
std::int32_t StreamBoundaryCounter::next() {
  std::lock_guard lock(mutex_);
  // Wraps like the signed 32-bit counter it is, without undefined overflow.
  value_ = static_cast<std::int32_t>(static_cast<std::uint32_t>(value_) + 1u);
  return value_;
}

StreamScheme::StreamScheme() : counter_(std::make_shared<StreamBoundaryCounter>()) {}

void StreamScheme::set_handler(StreamHandler handler) {
  auto shared = std::make_shared<const StreamHandler>(std::move(handler));
  std::lock_guard lock(mutex_);
  handler_ = std::move(shared);
}

shell::HttpResponse StreamScheme::serve(const shell::HttpRequest& request) const {
  std::shared_ptr<const StreamHandler> handler;
  {
    // The lock covers just the pointer copy, so requests run in parallel, and a handler replaced
    // meanwhile lives until its last request ends.
    std::lock_guard lock(mutex_);
    handler = handler_;
  }
  Expected<shell::HttpResponse, std::string> answer = Unexpected{std::string("stream handler is not available")};
  // Tests the pointer and the function inside it, as set_handler also accepts an empty function.
  if (handler && *handler) {
    try {
      answer = (*handler)(*counter_, request);
    } catch (const std::exception& e) {
      answer = Unexpected{std::string(e.what())};
    }
  }
  if (answer) return std::move(answer).value();
  shell::HttpResponse failed;
  failed.status = 400;
  failed.headers.emplace_back("content-type", "text/plain");
  const std::string& text = answer.error();
  failed.body.assign(text.begin(), text.end());
  return failed;
}

}  // namespace orvel_depot_lib
