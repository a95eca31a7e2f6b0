// EventHub: the page's event subscriptions and the open Server-Sent-Events streams that carry
// emissions to it. An emission of an event with at least one listener goes to every open stream as one
// message `data: {"event":"<name>","payload":<json>}` — always JSON data, never script.
//
// Thread-safe: listen, unlisten, emit and the streams may be used from any thread at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvel_depot_lib::shell {

// One open events stream. Messages wait in a bounded queue; a stream that falls far behind loses its
// oldest messages rather than holding memory without limit (progress events are snapshots).
class EventStream {
 public:
  static constexpr std::size_t MAX_QUEUED = 1024;

  // The next message, "" when `wait` passed without one, nothing once the stream is closed.
  std::optional<std::string> next(std::chrono::milliseconds wait);
  // The next message without waiting: "" when none is queued, nothing once the stream is closed.
  std::optional<std::string> take() { return next(std::chrono::milliseconds(0)); }
  // `wake` is called after every push and once at close, on the thread that pushes or closes, so that a
  // reader that does not wait on the stream learns when to take. It replaces an earlier one; on a stream
  // that is already closed it is called at once.
  void set_waker(std::function<void()> wake);
  void push(std::string message);
  void close();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> queue_;
  std::function<void()> wake_;
  bool closed_ = false;
};

class EventHub {
 public:
  // Past this many open streams, opening one closes the oldest (a page that went away, most likely), so
  // forgotten streams never pile up.
  static constexpr std::size_t MAX_STREAMS = 8;

  // Registers a listener of the event; the id is unique for the life of the hub.
  std::uint64_t listen(std::string_view event);
  // Removes a listener; false when it was not registered for that event.
  bool unlisten(std::string_view event, std::uint64_t id);
  bool has_listeners(std::string_view event) const;

  // Sends the event to every open stream when it has a listener. payload_json must be one JSON value;
  // anything else, or one nested deeper than MAX_JSON_DEPTH, is refused (false) and nothing is sent.
  bool emit(std::string_view event, std::string_view payload_json);

  // Opens a stream that receives every later emission; it stays registered until closed (or, as the
  // oldest of MAX_STREAMS, closed by a newer one). After close_all the stream comes back closed.
  std::shared_ptr<EventStream> open_stream();
  void close_stream(const std::shared_ptr<EventStream>& stream);
  // Closes every stream for good (at shutdown), waking their readers.
  void close_all();
  std::size_t open_streams() const;

 private:
  mutable std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::map<std::string, std::set<std::uint64_t>, std::less<>> listeners_;
  std::vector<std::shared_ptr<EventStream>> streams_;
  bool closed_ = false;
};

}  // namespace orvel_depot_lib::shell
