// The two primitives of AES-256-GCM-SIV (RFC 8452) on the CPU's own instructions: AES-256 of whole
// blocks (AES-NI), also in counter mode, and POLYVAL (PCLMULQDQ); and the opening of short values
// several at once built from them. GcmSivKey uses them for a nonce whose per-nonce keys it derived
// once; everything else goes through libgcrypt.
//
// Callers must ask primitives_supported() first: on another CPU the functions here do nothing useful.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/bytes.h"

namespace orvel_depot_lib::crypt_util {

using Block = std::array<std::uint8_t, 16>;

// Whether this CPU has AES-NI and PCLMULQDQ (x86-64 only).
bool primitives_supported();

// The 15 round keys of an AES-256 key; wiped when destroyed.
struct Aes256Schedule {
  alignas(16) std::array<std::uint8_t, 15 * 16> round_keys{};

  Aes256Schedule() = default;
  Aes256Schedule(const Aes256Schedule&) = delete;
  Aes256Schedule& operator=(const Aes256Schedule&) = delete;
  ~Aes256Schedule();
};

void aes256_expand(const std::uint8_t* key32, Aes256Schedule& schedule);
// Encrypts `count` whole blocks in place.
void aes256_encrypt_blocks(const Aes256Schedule& schedule, std::uint8_t* blocks, std::size_t count);

// Encrypts the counter blocks that start at `first` and count in their first 32 bits, little-endian,
// wrapping, and XORs the key stream into `n` bytes of `in`, written to `out` (which may be `in`).
void aes256_counter_xor(const Aes256Schedule& schedule, const Block& first, const std::uint8_t* in,
                        std::uint8_t* out, std::size_t n);

// A POLYVAL hash key with its first powers, so that a message is hashed several blocks at a time: the
// products of a group of blocks are summed and reduced once, not block after block. Wiped when
// destroyed.
struct PolyvalKey {
  static constexpr std::size_t POWERS = 8;
  alignas(16) std::array<std::uint8_t, POWERS * 16> powers{};  // h, h^2, ... in POLYVAL's product

  PolyvalKey() = default;
  PolyvalKey(const PolyvalKey&) = delete;
  PolyvalKey& operator=(const PolyvalKey&) = delete;
  ~PolyvalKey();
};

void polyval_expand(const Block& h, PolyvalKey& key);

// POLYVAL(h, message padded with zeros to whole blocks || LE64(0) || LE64(8 * message size)): the hash
// GCM-SIV tags a message with when there is no associated data.
Block polyval_of_message(const PolyvalKey& h, ByteView message);

// Short values opened several at once: one value's AES rounds and products wait on one another, so
// values side by side keep the pipeline full.
inline constexpr std::size_t SHORT_VALUES = 4;
inline constexpr std::size_t SHORT_VALUE_LEN = 48;  // plaintext bytes, at most

// Opens SHORT_VALUES GCM-SIV values sealed under the nonce whose keys are `encryption` and `hash`
// (`nonce` padded with zeros to a block): value i is `plain_sizes[i]` (at most SHORT_VALUE_LEN)
// ciphertext bytes at `sealed[i]`, its tag after them. Its plaintext goes to `out[i]`, which may be
// written whole; bit i of the result is set when its tag verifies, and `out[i]` is wiped when not.
unsigned gcm_siv_open_short(const Aes256Schedule& encryption, const PolyvalKey& hash, const Block& nonce,
                            const std::uint8_t* const sealed[SHORT_VALUES],
                            const std::size_t plain_sizes[SHORT_VALUES],
                            std::uint8_t out[SHORT_VALUES][SHORT_VALUE_LEN]);

}  // namespace orvel_depot_lib::crypt_util
