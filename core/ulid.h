// ULID texts: 26 upper-case Crockford base-32 characters holding a 48-bit millisecond time followed by
// 80 random bits, so ids made in a later millisecond sort after earlier ones as plain text.
//
// Pure apart from new_ulid's use of the operating system's random generator; thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace orvel_depot_lib {

inline constexpr std::size_t ULID_TEXT_LENGTH = 26;
inline constexpr std::size_t ULID_RANDOM_BYTES = 10;

// The text of the ULID with time `millis` (only its low 48 bits count) and the given random part.
std::string ulid_text(std::uint64_t millis, const std::array<std::uint8_t, ULID_RANDOM_BYTES>& random);

// A new ULID text for time `millis`, its 80 random bits from the operating system's generator.
std::string new_ulid(std::uint64_t millis);

// `count` new ULID texts for time `millis`, their random bits from one draw of that generator: many
// ids made at once cost one call to the operating system, not one each.
std::vector<std::string> new_ulids(std::uint64_t millis, std::size_t count);

}  // namespace orvel_depot_lib
