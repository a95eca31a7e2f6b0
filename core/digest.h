// SHA-256 and HMAC-SHA256 over byte strings, for request signing.
//
// Pure functions; safe to call from any thread.
#pragma once

#include <array>
#include <cstdint>

#include "core/bytes.h"

namespace orvel_depot_lib {

using Sha256Digest = std::array<std::uint8_t, 32>;

// The SHA-256 digest of `data`.
Sha256Digest sha256(ByteView data);
// HMAC-SHA256 of `data` under a key of any length (longer keys are hashed first, as HMAC defines).
Sha256Digest hmac_sha256(ByteView key, ByteView data);

}  // namespace orvel_depot_lib
