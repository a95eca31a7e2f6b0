// The rate caps of bench/link_emulator: when bytes that reach the proxy at a given time have passed the
// link's bottleneck. Pure arithmetic on time points, so it can be checked without a clock.
//
// Each connection and direction is a FlowCap: its own cap, and, when the link has one, its fair share of
// the cap of all connections together (a SharedCap).
//
// A FlowCap belongs to one thread; a SharedCap is safe from any thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <vector>

namespace link_model {

using Clock = std::chrono::steady_clock;
using Nanos = std::chrono::nanoseconds;

inline Nanos transmit_time(std::size_t bytes, double rate) {
  return std::chrono::duration_cast<Nanos>(std::chrono::duration<double>(static_cast<double>(bytes) / rate));
}

class FlowCap;

// The cap of all connections together in one direction, shared fairly among the connections that have
// bytes waiting at it.
class SharedCap {
 public:
  explicit SharedCap(double total) : total_(total) {}

 private:
  friend class FlowCap;
  std::mutex mutex_;
  const double total_;
  std::vector<const FlowCap*> flows_;
};

// One connection's direction through the link: a queue that passes bytes at the connection's own rate
// (0: no cap of its own) or, when the link's shared cap is the tighter one, at its equal share of that
// cap among the connections with bytes waiting. Each connection is thus held back by what it queued
// itself, never by bytes another connection queued ahead of it, and a link under its capacity delays
// nothing beyond the connections' own caps.
class FlowCap {
 public:
  FlowCap(double rate, SharedCap* shared) : rate_(rate), shared_(shared) {
    if (shared_ == nullptr) return;
    std::lock_guard lock(shared_->mutex_);
    shared_->flows_.push_back(this);
  }
  ~FlowCap() {
    if (shared_ == nullptr) return;
    std::lock_guard lock(shared_->mutex_);
    shared_->flows_.erase(std::find(shared_->flows_.begin(), shared_->flows_.end(), this));
  }
  FlowCap(const FlowCap&) = delete;
  FlowCap& operator=(const FlowCap&) = delete;

  // When `bytes` that reach the link at `at` have passed it.
  Clock::time_point pass(Clock::time_point at, std::size_t bytes) {
    if (shared_ == nullptr) return advance(at, bytes, rate_);
    std::lock_guard lock(shared_->mutex_);
    std::size_t waiting = 1;
    for (const FlowCap* flow : shared_->flows_) {
      if (flow != this && flow->free_ > at) ++waiting;
    }
    const double share = shared_->total_ / static_cast<double>(waiting);
    return advance(at, bytes, rate_ > 0 ? std::min(rate_, share) : share);
  }

 private:
  // Queues `bytes` arriving at `at` behind this connection's earlier ones, passing at `rate`.
  Clock::time_point advance(Clock::time_point at, std::size_t bytes, double rate) {
    if (rate <= 0) return at;
    free_ = std::max(at, free_) + transmit_time(bytes, rate);
    return free_;
  }

  const double rate_;
  SharedCap* const shared_;
  Clock::time_point free_{};  // when the last byte queued has passed; under the shared cap's mutex
};

}  // namespace link_model
