#include "core/ulid.h"

#include <sodium.h>

#include <algorithm>

#include "core/sodium_init.h"

namespace orvel_depot_lib {
namespace {

constexpr char CROCKFORD[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

}  // namespace

std::string ulid_text(std::uint64_t millis, const std::array<std::uint8_t, ULID_RANDOM_BYTES>& random) {
  // The 128-bit value (time in the top 48 bits) is written as 26 five-bit digits, most significant
  // first; the first digit carries only the value's top 3 bits.
  std::array<std::uint8_t, 16> value{};
  for (int i = 0; i < 6; ++i) value[i] = static_cast<std::uint8_t>(millis >> (8 * (5 - i)));
  for (std::size_t i = 0; i < ULID_RANDOM_BYTES; ++i) value[6 + i] = random[i];
  std::string out(ULID_TEXT_LENGTH, '0');
  for (std::size_t digit = 0; digit < ULID_TEXT_LENGTH; ++digit) {
    // Bit position of this digit's lowest bit, counted from the value's least significant bit.
    const std::size_t low = 5 * (ULID_TEXT_LENGTH - 1 - digit);
    unsigned bits = 0;
    for (std::size_t b = 0; b < 5; ++b) {
      const std::size_t pos = low + b;
      if (pos >= 128) continue;
      const std::uint8_t byte = value[15 - pos / 8];
      bits |= ((byte >> (pos % 8)) & 1u) << b;
    }
    out[digit] = CROCKFORD[bits];
  }
  return out;
}

std::string new_ulid(std::uint64_t millis) {
  std::array<std::uint8_t, ULID_RANDOM_BYTES> random{};
  // randombytes_buf must follow the library's initialisation.
  static_cast<void>(sodium_ready());
  randombytes_buf(random.data(), random.size());
  return ulid_text(millis, random);
}

std::vector<std::string> new_ulids(std::uint64_t millis, std::size_t count) {
  std::vector<std::uint8_t> random(count * ULID_RANDOM_BYTES);
  static_cast<void>(sodium_ready());
  randombytes_buf(random.data(), random.size());
  std::vector<std::string> out;
  out.reserve(count);
  std::array<std::uint8_t, ULID_RANDOM_BYTES> part{};
  for (std::size_t i = 0; i < count; ++i) {
    std::copy_n(random.begin() + static_cast<std::ptrdiff_t>(i * ULID_RANDOM_BYTES), ULID_RANDOM_BYTES, part.begin());
    out.push_back(ulid_text(millis, part));
  }
  return out;
}

}  // namespace orvel_depot_lib
