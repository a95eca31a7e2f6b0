// A RowClock that always reads the same moment, for deterministic row times.
#pragma once

#include <chrono>

#include "app/gfile/tables/row_clock.h"

namespace orvel_depot_lib::gfile::testing {

class FixedClock : public RowClock {
 public:
  explicit FixedClock(std::chrono::system_clock::time_point at) : at_(at) {}
  static FixedClock at_millis(std::int64_t millis) {
    return FixedClock(std::chrono::system_clock::time_point(std::chrono::milliseconds(millis)));
  }
  std::chrono::system_clock::time_point now() const override { return at_; }

 private:
  std::chrono::system_clock::time_point at_;
};

}  // namespace orvel_depot_lib::gfile::testing
