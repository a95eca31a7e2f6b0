// Channel<T>: an unbounded multi-producer, multi-consumer queue between threads.
//
// send() never blocks; recv() blocks until a value arrives or the channel is closed and drained. After
// close(), send() refuses (returns false) and receivers get the values still queued, then nullopt.
// Thread-safe: any number of threads may send and receive at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace orvel_depot_lib::runtime {

template <class T>
class Channel {
 public:
  // Queues a value for one receiver; false once the channel is closed.
  bool send(T value) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      queue_.push_back(std::move(value));
    }
    ready_.notify_one();
    return true;
  }

  // The next value, waiting for one; nullopt when the channel is closed and empty.
  std::optional<T> recv() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return closed_ || !queue_.empty(); });
    return pop_locked();
  }

  // The next value if one arrives within `timeout`; nullopt on timeout or when closed and empty.
  std::optional<T> recv_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, timeout, [&] { return closed_ || !queue_.empty(); });
    return pop_locked();
  }

  // The next value if one is queued now.
  std::optional<T> try_recv() {
    std::lock_guard lock(mutex_);
    return pop_locked();
  }

  // Refuses further values and wakes every waiting receiver.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }

  // True once close() has been called (values may still be queued).
  bool is_closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }

 private:
  std::optional<T> pop_locked() {
    if (queue_.empty()) return std::nullopt;
    std::optional<T> value(std::move(queue_.front()));
    queue_.pop_front();
    return value;
  }

  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> queue_;
  bool closed_ = false;
};

}  // namespace orvel_depot_lib::runtime
