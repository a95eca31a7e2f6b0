// The two primitives of AES-256-GCM-SIV (RFC 8452) on the CPU's own instructions: AES-256 of whole
// blocks (AES-NI) and POLYVAL (PCLMULQDQ). GcmSivKey uses them for a nonce whose per-nonce keys it
// derived once; everything else goes through libgcrypt.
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

// POLYVAL(h, message padded with zeros to whole blocks || LE64(0) || LE64(8 * message size)): the hash
// GCM-SIV tags a message with when there is no associated data.
Block polyval_of_message(const Block& h, ByteView message);

}  // namespace orvel_depot_lib::crypt_util
