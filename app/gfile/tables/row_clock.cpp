/*
 * Turns one clock reading into the milliseconds and the ULID of a new row, and makes no id when
 * the reading fails.
 */
#include "app/gfile/tables/row_clock.h"

#include "core/ulid.h"

namespace orvel_depot_lib::gfile {
namespace {

class SystemRowClock : public RowClock {
 public:
  std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
};

}  // namespace

const RowClock& system_row_clock() {
  static const SystemRowClock clock;
  return clock;
}

Result<std::uint64_t> now_millis(const RowClock& clock) {
  const auto since_epoch = clock.now().time_since_epoch();
  // Has to precede the unsigned casts below, which would turn a negative count into a huge time.
  if (since_epoch.count() < 0) return AppError::io(std::string(TIME_WENT_BACKWARDS));
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
  // For 12.345678 s this is 12 × 1000 + 345,678,000 ÷ 1,000,000 = 12345; the remainder is cut off.
  return static_cast<std::uint64_t>(seconds.count()) * 1000 + static_cast<std::uint64_t>(nanos.count()) / 1'000'000;
}

Result<RowStamp> new_row_stamp(const RowClock& clock) {
  auto millis = now_millis(clock);
  if (!millis) return millis.error();
  return RowStamp{new_ulid(*millis), *millis};
}

}  // namespace orvel_depot_lib::gfile
