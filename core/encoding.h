// Text encodings of byte strings: lower-case hexadecimal, unpadded standard base64, and the percent
// escapes of addresses.
//
// Pure functions; safe to call from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/bytes.h"
#include "core/expected.h"

namespace orvel_depot_lib {

enum class DecodeError : std::uint8_t {
  OddLength,         // a hex text with an odd number of digits
  InvalidCharacter,  // a character outside the alphabet, or (base64) a length no encoding has
};

// Two lower-case hex digits per byte, high nibble first, no separators.
std::string hex_encode(ByteView bytes);
// Decodes hex digits of either case; fails on an odd length or any non-hex character.
Expected<Bytes, DecodeError> hex_decode(std::string_view text);

// Standard base64 alphabet ("+/"), without "=" padding.
std::string base64_encode(ByteView bytes);
// Decodes unpadded standard base64; padding, blanks, the URL-safe alphabet and non-zero trailing
// bits are all refused.
Expected<Bytes, DecodeError> base64_decode(std::string_view text);

// Percent-decodes bytes ("%2F" becomes "/", hex digits of either case); a malformed escape stays as it
// is; with `plus_as_space` (query text) "+" becomes a space.
std::string percent_decode(std::string_view text, bool plus_as_space = false);

}  // namespace orvel_depot_lib
