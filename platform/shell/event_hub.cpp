/*
 * Carries emissions from any thread to the readers of the open streams. The hub checks the
 * payload, copies the stream list under its own lock and then pushes one finished text into each
 * stream, whose separate lock guards its queue. A reader either waits in next or sets a waker and
 * takes when it is called. Closing is final for a stream and for the hub.
 */
#include "platform/shell/event_hub.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "platform/shell/json_depth.h"

namespace orvel_depot_lib::shell {

std::optional<std::string> EventStream::next(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  // The predicate is tested under the lock, so a message pushed before the wait began is returned
  // without waiting.
  ready_.wait_for(lock, wait, [&] { return closed_ || !queue_.empty(); });
  if (closed_) return std::nullopt;
  if (queue_.empty()) return std::string();
  std::string message = std::move(queue_.front());
  queue_.pop_front();
  return message;
}

void EventStream::set_waker(std::function<void()> wake) {
  {
    std::lock_guard lock(mutex_);
    if (!closed_) {
      wake_ = std::move(wake);
      return;
    }
  }
  // Reached only when the stream was already closed; the lock is released first, so the waker may
  // call back into the stream.
  wake();
}

void EventStream::push(std::string message) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    if (queue_.size() == MAX_QUEUED) queue_.pop_front();
    queue_.push_back(std::move(message));
    wake = wake_;
  }
  ready_.notify_one();
  // Called outside the lock: the waker may take from this stream at once.
  if (wake) wake();
}

void EventStream::close() {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    queue_.clear();
    // Swapping the waker out means a second close finds none and cannot call it again; it also
    // releases whatever the waker captured.
    wake.swap(wake_);
  }
  ready_.notify_all();
  if (wake) wake();
}

std::uint64_t EventHub::listen(std::string_view event) {
  std::lock_guard lock(mutex_);
  const std::uint64_t id = next_id_++;
  auto it = listeners_.find(event);
  if (it == listeners_.end()) it = listeners_.emplace(std::string(event), std::set<std::uint64_t>{}).first;
  it->second.insert(id);
  return id;
}

bool EventHub::unlisten(std::string_view event, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  const auto it = listeners_.find(event);
  if (it == listeners_.end() || it->second.erase(id) == 0) return false;
  // Empty sets are removed because has_listeners and emit take the mere presence of the key as
  // proof of a listener.
  if (it->second.empty()) listeners_.erase(it);
  return true;
}

bool EventHub::has_listeners(std::string_view event) const {
  std::lock_guard lock(mutex_);
  return listeners_.contains(event);
}

bool EventHub::emit(std::string_view event, std::string_view payload_json) {
  // The depth is checked on the raw text first, before a parser or the recursive writer has to
  // handle the nesting.
  if (!json_depth_within(payload_json) || !nlohmann::json::accept(payload_json)) return false;
  std::vector<std::shared_ptr<EventStream>> targets;
  {
    std::lock_guard lock(mutex_);
    if (!listeners_.contains(event)) return true;
    // The copied pointers keep the streams alive while they are pushed to without the hub's lock,
    // so a waker may call the hub.
    targets = streams_;
  }
  // The event name goes through the JSON writer so that any text stays a JSON string; the payload is
  // re-written compactly, which also guarantees a single data line.
  nlohmann::ordered_json message;
  message["event"] = std::string(event);
  message["payload"] = nlohmann::ordered_json::parse(payload_json);
  std::string text =
      "data: " + message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n\n";
  for (const auto& stream : targets) stream->push(text);
  return true;
}

std::shared_ptr<EventStream> EventHub::open_stream() {
  auto stream = std::make_shared<EventStream>();
  std::shared_ptr<EventStream> evicted;
  {
    std::lock_guard lock(mutex_);
    if (closed_) {
      stream->close();  // a stream opened during shutdown ends at once
      return stream;
    }
    if (streams_.size() >= MAX_STREAMS) {
      evicted = std::move(streams_.front());
      streams_.erase(streams_.begin());
    }
    streams_.push_back(stream);
  }
  // Closed after the lock is released, since close runs the stream's waker.
  if (evicted) evicted->close();
  return stream;
}

void EventHub::close_stream(const std::shared_ptr<EventStream>& stream) {
  // Closing also works for a stream the hub has already evicted; the erase then finds nothing.
  stream->close();
  std::lock_guard lock(mutex_);
  std::erase(streams_, stream);
}

void EventHub::close_all() {
  std::vector<std::shared_ptr<EventStream>> all;
  {
    std::lock_guard lock(mutex_);
    // Set in the same locked step that empties the list, so no stream can be registered after the
    // sweep.
    closed_ = true;
    all.swap(streams_);
  }
  for (const auto& stream : all) stream->close();
}

std::size_t EventHub::open_streams() const {
  std::lock_guard lock(mutex_);
  return streams_.size();
}

}  // namespace orvel_depot_lib::shell
