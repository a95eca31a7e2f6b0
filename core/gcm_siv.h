// AES-256-GCM-SIV (nonce-misuse-resistant AEAD) over libgcrypt, with no associated data; for a key
// made for its usual nonce, that nonce on the CPU's own instructions (gcm_siv_primitives.h).
//
// A sealed value is the ciphertext (as long as the plaintext) followed by the 16-byte tag; sealing is
// deterministic for one key, nonce and plaintext. GcmSivKey keeps its cipher handles between calls, so
// sealing or opening a short value costs no key schedule. All const members may be called from any
// number of threads at once: each call takes a handle of its own from a small lock-free pool. A key
// must outlive the calls made on it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "core/bytes.h"
#include "core/crypt_error.h"
#include "core/expected.h"

namespace orvel_depot_lib::crypt_util {

inline constexpr std::size_t KEY_LEN = 32;
inline constexpr std::size_t NONCE_LEN = 12;
inline constexpr std::size_t TAG_LEN = 16;
// The largest plaintext the mode allows (2^36 bytes).
inline constexpr std::uint64_t MAX_PLAINTEXT_LEN = std::uint64_t{1} << 36;

// The 32 bytes of a cipher key; wiped when destroyed.
struct CipherKey {
  std::array<std::uint8_t, KEY_LEN> bytes{};

  CipherKey() = default;
  CipherKey(const CipherKey&) = default;
  CipherKey& operator=(const CipherKey&) = default;
  ~CipherKey();
};

// Initialises libgcrypt once for the process; true when it is usable. Called by GcmSivKey itself.
bool gcrypt_ready();

class GcmSivKey {
 public:
  // Keys the cipher. A key that libgcrypt cannot take makes every later call fail.
  //
  // A caller that seals and opens most values under one nonce names it as `usual_nonce`: the keys
  // GCM-SIV derives from a nonce are then derived once here, and a call with that nonce costs only the
  // AES blocks and the POLYVAL of its own value (where the CPU has carry-less multiply). Results are
  // the same bytes either way.
  explicit GcmSivKey(const CipherKey& key, ByteView usual_nonce = {});
  GcmSivKey(GcmSivKey&&) noexcept;
  GcmSivKey& operator=(GcmSivKey&&) noexcept;
  ~GcmSivKey();

  // Seals `plaintext` under the 12-byte `nonce`; EncryptError for another nonce length or a plaintext
  // over MAX_PLAINTEXT_LEN.
  Expected<Bytes, CryptError> seal(ByteView nonce, ByteView plaintext) const;
  // Opens a sealed value; DecryptError for a wrong nonce length, a value shorter than the tag or
  // over the limit, or a tag that does not verify (nothing of the plaintext is returned then).
  Expected<Bytes, CryptError> open(ByteView nonce, ByteView sealed) const;

  // As seal and open, writing into `out` (resized, its capacity reused), so that a caller that keeps
  // one buffer allocates nothing per call. `out` must not overlap the input.
  Expected<void, CryptError> seal_into(ByteView nonce, ByteView plaintext, Bytes& out) const;
  Expected<void, CryptError> open_into(ByteView nonce, ByteView sealed, Bytes& out) const;

  // Opens each value of `sealed` into `opened` at its place, as open_into would, and says at its place
  // in `opens` whether it opened. Short values under the usual nonce are opened several at once, which
  // keeps the processor's pipeline full where one value alone leaves it waiting. The three spans are
  // equally long.
  void open_each_into(ByteView nonce, std::span<const ByteView> sealed, std::span<Bytes> opened,
                      std::span<bool> opens) const;

  // Whether calls with the usual nonce take the short road (for checks).
  bool has_usual_nonce_road() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvel_depot_lib::crypt_util
