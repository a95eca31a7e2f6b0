// The column cipher: the keyed AES-256-GCM-SIV cipher and fixed nonce that seal the catalog's byte
// columns, and the context's one cache of it (AppContext::column_cipher), which keys it once per unlock
// and remembers the names it opened.
//
// The keyed cipher is good while the context's key cells stay as they were when it was made: the cache
// keeps it with the key generation it was made under (key_custody.h) and drops it as soon as the
// generation moves; a key reset also wipes the cache at once (wipe), so a locked context holds no keyed
// cipher and no opened name, and a new key never meets an old cipher or an old name. The cache keeps
// only the keyed cipher (its libgcrypt handles), made while unlocked; the plain main key is opened for
// that one keying, wiped right after, and stays sealed in the context as key custody keeps it. While
// locked nothing is cached and every request tries afresh.
//
// Opened names are remembered by their stored text: sealing is deterministic, so one stored text opens
// to one name under one key, and a rename stores a new text instead of changing what an old one opens
// to. The memory is bounded (OPENED_NAMES_LIMIT entries, OPENED_NAMES_BYTES_LIMIT bytes of names) and is
// looked up by a 128-bit hash keyed with a secret drawn per cache, so neither chance nor a crafted
// stored value can meet another's entry.
// Thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/bytes.h"
#include "core/expected.h"
#include "core/gcm_siv.h"

namespace orvel_depot_lib {
class AppContext;
}

namespace orvel_depot_lib::column_cipher {

struct ColumnCipher {
  crypt_util::GcmSivKey key;
  Bytes nonce;                   // the first 12 bytes of the decoded column nonce
  std::uint64_t generation = 0;  // the key generation it was keyed under
};

// Keys a new column cipher, or says why it cannot (locked, bad column nonce, key does not open).
Expected<ColumnCipher, std::string> make_column_cipher(const AppContext& ctx);

// The most opened names a cache remembers, and the most bytes of them; beyond either, older ones are
// forgotten.
inline constexpr std::size_t OPENED_NAMES_LIMIT = std::size_t{1} << 18;
inline constexpr std::size_t OPENED_NAMES_BYTES_LIMIT = std::size_t{32} << 20;

class ColumnCipherCache {
 public:
  // The context must outlive the cache.
  explicit ColumnCipherCache(const AppContext& ctx);
  ~ColumnCipherCache();
  ColumnCipherCache(const ColumnCipherCache&) = delete;
  ColumnCipherCache& operator=(const ColumnCipherCache&) = delete;

  // The context's column cipher, keyed on the first request that finds the key unlocked and again on
  // the first after every change of the key cells.
  Expected<std::shared_ptr<const ColumnCipher>, std::string> get() const;

  // The name that `stored` (a byte column's stored text) opened to under `cipher`, when remembered.
  bool recall(const ColumnCipher& cipher, std::string_view stored, std::string& opened) const;
  // Remembers what `stored` opened to under `cipher`; ignored when the key has changed since.
  void remember(const ColumnCipher& cipher, std::string_view stored, ByteView opened) const;

  // Drops the keyed cipher and wipes every remembered name now; key custody calls it on a key reset.
  void wipe() const;
  // Whether a keyed cipher is held, and how many opened names are remembered (for checks).
  bool holds_cipher() const;
  std::size_t remembered() const;

 private:
  struct Names;

  const AppContext& ctx_;
  mutable std::mutex mu_;
  mutable std::shared_ptr<const ColumnCipher> cipher_;
  std::unique_ptr<Names> names_;
};

}  // namespace orvel_depot_lib::column_cipher
