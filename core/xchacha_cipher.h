// XChaCha20-Poly1305 (the IETF construction, no associated data) for sealing bulk data: file chunks.
//
// The bytes are exactly those of libsodium's crypto_aead_xchacha20poly1305_ietf_*: the key and the first
// 16 bytes of the 24-byte nonce give an HChaCha20 subkey, and the message is sealed with ChaCha20-Poly1305
// (RFC 8439) under that subkey and the 12-byte nonce 0^4 || nonce[16..24). The subkey comes from
// libsodium; the bulk cipher from OpenSSL, whose ChaCha20 and Poly1305 use the widest vector units the
// CPU has (AVX-512 where present), about twice libsodium's speed there. Where OpenSSL cannot provide the
// cipher, libsodium seals and opens alone; either way the bytes are the same.
//
// An XChaChaCipher keeps its cipher state from one message to the next, so one per thread of work:
// it is not synchronised. The state (the last subkey and the key and nonce it was made from, so that the
// segments of one chunk derive it once) is wiped when the object goes away.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/bytes.h"

namespace orvel_depot_lib {

class XChaChaCipher {
 public:
  static constexpr std::size_t KEY_LEN = 32;
  static constexpr std::size_t NONCE_LEN = 24;
  static constexpr std::size_t TAG_LEN = 16;

  XChaChaCipher();
  XChaChaCipher(XChaChaCipher&&) noexcept;
  XChaChaCipher& operator=(XChaChaCipher&&) noexcept;
  ~XChaChaCipher();

  // Seals `plain` under `key` and `nonce`: plain.size() bytes of ciphertext into `out` and the tag into
  // `tag`. `out` must not overlap `plain`.
  void seal(const std::uint8_t* key, const std::uint8_t* nonce, ByteView plain, std::uint8_t* out,
            std::uint8_t* tag);
  // Opens `sealed` (ciphertext only) with its `tag` into `out`, which has room for sealed.size() bytes.
  // False when the tag does not verify: `out` is wiped then and holds nothing of the message.
  bool open(const std::uint8_t* key, const std::uint8_t* nonce, ByteView sealed, const std::uint8_t* tag,
            std::uint8_t* out);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace orvel_depot_lib
