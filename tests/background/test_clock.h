// A row clock the test sets and moves by hand.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "app/gfile/tables/row_clock.h"

namespace orvel_depot_lib::testing {

class ManualClock : public gfile::RowClock {
 public:
  explicit ManualClock(std::uint64_t millis) : millis_(millis) {}
  // Counts from the system clock's epoch, so that a row time taken from now() can be compared with
  // millis().
  std::chrono::system_clock::time_point now() const override {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(millis_.load()));
  }
  std::uint64_t millis() const { return millis_.load(); }
  void set(std::uint64_t millis) { millis_.store(millis); }
  void advance(std::uint64_t millis) { millis_.fetch_add(millis); }

 private:
  // Atomic, so that one thread may move the time while a runner on another reads it.
  std::atomic<std::uint64_t> millis_;
};

}  // namespace orvel_depot_lib::testing
