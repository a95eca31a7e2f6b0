/*
 * Draws random bytes through libsodium, with the hex form encoding one such draw and passing on
 * its failure.
 */
#include "core/random.h"

#include <sodium.h>

#include "core/encoding.h"
#include "core/sodium_init.h"

namespace orvel_depot_lib {

std::optional<Bytes> random_bytes(std::size_t size) {
  // libsodium must be initialised before the draw.
  if (!sodium_ready()) return std::nullopt;
  Bytes bytes(size);
  randombytes_buf(bytes.data(), bytes.size());
  return bytes;
}

std::optional<std::string> random_hex(std::size_t size) {
  auto bytes = random_bytes(size);
  if (!bytes) return std::nullopt;
  return hex_encode(*bytes);
}

}  // namespace orvel_depot_lib
