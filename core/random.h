// Random bytes from the operating system's generator (libsodium's randombytes).
//
// Thread-safe; keeps no state of its own.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "core/bytes.h"

namespace orvel_depot_lib {

// `size` random bytes; none when the generator cannot be used.
std::optional<Bytes> random_bytes(std::size_t size);
// `size` random bytes as lower-case hex (2 × size characters); none when the generator cannot be used.
std::optional<std::string> random_hex(std::size_t size);

}  // namespace orvel_depot_lib
