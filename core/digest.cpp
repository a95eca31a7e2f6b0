/*
 * Computes SHA-256 and HMAC-SHA256 with libsodium, calling sodium_ready ahead of the hashing in
 * both functions.
 */
#include "core/digest.h"

#include <sodium.h>

#include "core/sodium_init.h"

namespace orvel_depot_lib {

Sha256Digest sha256(ByteView data) {
  sodium_ready();
  Sha256Digest out{};
  crypto_hash_sha256(out.data(), data.data(), data.size());
  return out;
}

Sha256Digest hmac_sha256(ByteView key, ByteView data) {
  sodium_ready();
  Sha256Digest out{};
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, key.data(), key.size());
  crypto_auth_hmacsha256_update(&state, data.data(), data.size());
  crypto_auth_hmacsha256_final(&state, out.data());
  // The state was derived from the key, so it is wiped before its stack space is reused.
  sodium_memzero(&state, sizeof state);
  return out;
}

}  // namespace orvel_depot_lib
