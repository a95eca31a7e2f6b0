// The clock that stamps new catalog rows: one reading per new row gives its times and its ULID id.
//
// A reading is milliseconds since the Unix epoch (whole seconds × 1000 + nanoseconds ÷ 1,000,000); a
// clock that reads before the epoch is refused with "Time went backwards" and no row is made.
// RowClock implementations must be callable from any thread; system_row_clock() is.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "app/error.h"

namespace orvel_depot_lib::gfile {

inline constexpr std::string_view TIME_WENT_BACKWARDS = "Time went backwards";

class RowClock {
 public:
  virtual ~RowClock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
};

// The system clock.
const RowClock& system_row_clock();

// A reading of `clock` in milliseconds since the epoch; IOError carrying "Time went backwards" before it.
Result<std::uint64_t> now_millis(const RowClock& clock = system_row_clock());

// What every new row takes from its one clock reading: its id and its time.
struct RowStamp {
  std::string id;  // a new ULID text
  std::uint64_t millis = 0;
};

// One reading of `clock` and a new ULID made at that time.
Result<RowStamp> new_row_stamp(const RowClock& clock = system_row_clock());

}  // namespace orvel_depot_lib::gfile
