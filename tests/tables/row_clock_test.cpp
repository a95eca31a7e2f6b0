/*
 * Checks how row ids and row times are made. The id tests feed fixed times, and fixed random bytes
 * where the whole text is compared, then look at sort order and uniqueness for ids made singly and
 * in batches. The clock tests pass a FixedClock in place of the system clock, so rounding and
 * times before 1970 can be checked exactly. new_row_stamp joins the two halves: one reading gives
 * both the stamp's milliseconds and the time part of its id.
 */
#include "app/gfile/tables/row_clock.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/ulid.h"
#include "tests/tables/fixed_clock.h"

namespace orvel_depot_lib::gfile {
namespace {

using std::chrono::system_clock;
using testing::FixedClock;

TEST(Ulid, TextEncodesTimeThenRandomInCrockfordBase32) {
  struct Case {
    std::uint64_t millis;
    std::uint8_t fill;
    std::string_view text;
  };
  // Ten characters carry the 48-bit time and sixteen the random bits, five bits each. Ten
  // characters have room for 50 bits, so the first one never exceeds 7, as the all-ones case
  // shows.
  for (auto [millis, fill, text] : {Case{0, 0x00, "00000000000000000000000000"},
                                    Case{0xFFFFFFFFFFFF, 0xFF, "7ZZZZZZZZZZZZZZZZZZZZZZZZZ"},
                                    Case{1469918176385, 0x00, "01ARYZ6S410000000000000000"}}) {
    SCOPED_TRACE(text);
    std::array<std::uint8_t, ULID_RANDOM_BYTES> random;
    random.fill(fill);
    EXPECT_EQ(ulid_text(millis, random), text);
  }
}

TEST(Ulid, LaterMillisecondSortsAfterAndSameMillisecondStillDiffers) {
  const std::string early = new_ulid(1'700'000'000'000);
  const std::string late = new_ulid(1'700'000'000'001);
  // Plain string comparison sorts by time because the time comes first and the alphabet ascends in
  // character order.
  EXPECT_LT(early, late);
  std::set<std::string> same_ms;
  for (int i = 0; i < 100; ++i) same_ms.insert(new_ulid(1'700'000'000'000));
  // The set drops repeats, so its size proves that all the ids differ.
  EXPECT_EQ(same_ms.size(), 100u);
  // Many made at once come from one draw of random bits, each id its own part of it.
  const std::vector<std::string> batch = new_ulids(1'700'000'000'000, 100);
  EXPECT_EQ(batch.size(), 100u);
  const std::string time_part = early.substr(0, 10);
  for (const auto& id : batch) {
    EXPECT_EQ(id.substr(0, 10), time_part) << id;
    // The batch joins the ids made singly, so a size of 200 also rules out a clash between the two
    // ways of making them.
    same_ms.insert(id);
  }
  EXPECT_EQ(same_ms.size(), 200u);
  for (const auto& id : same_ms) {
    EXPECT_EQ(id.size(), ULID_TEXT_LENGTH);
    EXPECT_EQ(id.find_first_not_of("0123456789ABCDEFGHJKMNPQRSTVWXYZ"), std::string::npos) << id;
  }
}

TEST(RowClock, MillisAreWholeSecondsTimesThousandPlusTruncatedFraction) {
  // The fraction is 123.999999 ms: truncation gives 123 where rounding would give 124.
  const auto at = system_clock::time_point(std::chrono::seconds(1'700'000'000) + std::chrono::nanoseconds(123'999'999));
  auto millis = now_millis(FixedClock(at));
  ASSERT_TRUE(millis);
  EXPECT_EQ(*millis, 1'700'000'000'123u);
}

TEST(RowClock, ReadingBeforeTheEpochIsRefused) {
  const auto before = FixedClock::at_millis(-1);
  auto millis = now_millis(before);
  ASSERT_FALSE(millis);
  ASSERT_NE(millis.error().source(), nullptr);
  EXPECT_EQ(millis.error().source()->text, "Time went backwards");
  // The stamp passes the clock's failure on, so no row gets an invented time.
  EXPECT_FALSE(new_row_stamp(before));
}

TEST(RowClock, StampIdCarriesTheStampTime) {
  auto stamp = new_row_stamp(FixedClock::at_millis(1469918176385));
  ASSERT_TRUE(stamp);
  EXPECT_EQ(stamp->millis, 1469918176385u);
  // The other sixteen characters are random, so the comparison stops after the time part.
  EXPECT_EQ(stamp->id.substr(0, 10), "01ARYZ6S41");
}

}  // namespace
}  // namespace orvel_depot_lib::gfile
