// SHA-256 and HMAC-SHA256 over OpenSSL, with lowercase hexadecimal output.
//
// Stand-in until the shared digest wrapper lands; callers use only these four functions so that the swap
// is a change of include. Pure functions: safe to call from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/bytes.h"

namespace orvel_depot_lib {

using Digest32 = std::array<std::uint8_t, 32>;

// SHA-256 (FIPS 180-4) of `data`.
Digest32 sha256(ByteView data);
// HMAC (RFC 2104) over SHA-256; keys longer than 64 bytes are hashed first, as HMAC prescribes.
Digest32 hmac_sha256(ByteView key, ByteView data);
// Lowercase hexadecimal of `data`.
std::string to_hex_lower(ByteView data);
// Lowercase hexadecimal SHA-256 of `data`.
std::string sha256_hex(ByteView data);

}  // namespace orvel_depot_lib
