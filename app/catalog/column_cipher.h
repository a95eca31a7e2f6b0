// The column cipher: the keyed AES-256-GCM-SIV cipher and fixed nonce that seal the catalog's byte
// columns, and a cache that keys it once per context.
//
// The keyed cipher is good while the context's key cells stay as they were when it was made: the cache
// keeps it with the key generation it was made under (key_custody.h) and drops it as soon as the
// generation moves (a key reset), so a locked context seals nothing and a new key never meets an old
// cipher. The cache keeps only the keyed cipher (its libgcrypt handles), made while unlocked; the plain
// main key is opened for that one keying, wiped right after, and stays sealed in the context as key
// custody keeps it. While locked nothing is cached and every request tries afresh. Thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "app/catalog/context.h"
#include "core/bytes.h"
#include "core/expected.h"
#include "core/gcm_siv.h"

namespace orvel_depot_lib::column_cipher {

struct ColumnCipher {
  crypt_util::GcmSivKey key;
  Bytes nonce;  // the first 12 bytes of the decoded column nonce
};

// Keys a new column cipher, or says why it cannot (locked, bad column nonce, key does not open).
Expected<ColumnCipher, std::string> make_column_cipher(const AppContext& ctx);

class ColumnCipherCache {
 public:
  // The context must outlive the cache.
  explicit ColumnCipherCache(const AppContext& ctx) : ctx_(ctx) {}
  // The context's column cipher, keyed on the first request that finds the key unlocked and again on
  // the first after every change of the key cells.
  Expected<std::shared_ptr<const ColumnCipher>, std::string> get() const;

 private:
  const AppContext& ctx_;
  mutable std::mutex mu_;
  mutable std::shared_ptr<const ColumnCipher> cipher_;
  mutable std::uint64_t generation_ = 0;  // the key generation cipher_ was made under
};

}  // namespace orvel_depot_lib::column_cipher
