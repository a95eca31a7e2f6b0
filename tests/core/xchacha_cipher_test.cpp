#include "core/xchacha_cipher.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>

namespace orvel_depot_lib {
namespace {

struct Material {
  std::uint8_t key[XChaChaCipher::KEY_LEN];
  std::uint8_t nonce[XChaChaCipher::NONCE_LEN];
  Bytes plain;

  explicit Material(std::size_t n) : plain(n) {
    EXPECT_GE(sodium_init(), 0);
    randombytes_buf(key, sizeof key);
    randombytes_buf(nonce, sizeof nonce);
    if (!plain.empty()) randombytes_buf(plain.data(), plain.size());
  }
};

// The same ciphertext and tag as libsodium's XChaCha20-Poly1305 for every length a chunk segment can have,
// and lengths around the vector widths of the bulk cipher; one cipher object serves all of them.
TEST(XChaChaCipher, SealsAsLibsodiumDoesAndOpensWhatItSealed) {
  XChaChaCipher cipher;
  for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 63u, 64u, 65u, 255u, 256u, 257u, 511u, 512u, 1000u, 16383u,
                        16384u, 16385u, 100'003u}) {
    SCOPED_TRACE(n);
    const Material m(n);
    // One byte more than the message, so that no buffer is null for the empty one.
    Bytes expected(n + 1), ours(n + 1), opened(n + 1);
    std::uint8_t expected_tag[16], tag[16];
    crypto_aead_xchacha20poly1305_ietf_encrypt_detached(
        expected.data(), expected_tag, nullptr, m.plain.data(), n, nullptr, 0, nullptr, m.nonce, m.key);
    cipher.seal(m.key, m.nonce, m.plain, ours.data(), tag);
    EXPECT_EQ(ours, expected);
    EXPECT_EQ(0, std::memcmp(tag, expected_tag, sizeof tag));
    ASSERT_TRUE(cipher.open(m.key, m.nonce, ByteView(ours).first(n), tag, opened.data()));
    opened.resize(n);
    EXPECT_EQ(opened, m.plain);
  }
}

// Messages in a row as a chunk's segments come (one key, the nonce's tail counting up), then under another
// key and another nonce head: each one as libsodium seals it alone.
TEST(XChaChaCipher, EveryMessageOfASeriesIsSealedUnderItsOwnKeyAndNonce) {
  Material first(3000), second(3000);
  XChaChaCipher cipher;
  for (int round = 0; round < 3; ++round) {
    for (Material* m : {&first, &first, &second, &first}) {
      ++m->nonce[22];
      Bytes expected(m->plain.size()), ours(m->plain.size());
      std::uint8_t expected_tag[16], tag[16];
      crypto_aead_xchacha20poly1305_ietf_encrypt_detached(expected.data(), expected_tag, nullptr,
                                                          m->plain.data(), m->plain.size(), nullptr, 0,
                                                          nullptr, m->nonce, m->key);
      cipher.seal(m->key, m->nonce, m->plain, ours.data(), tag);
      EXPECT_EQ(ours, expected);
      EXPECT_EQ(0, std::memcmp(tag, expected_tag, sizeof tag));
    }
    second.key[round] ^= 0x01;   // same nonce head, another key
    first.nonce[round] ^= 0x01;  // same key, another nonce head
  }
}

TEST(XChaChaCipher, RefusesAnyChangeAndWipesWhatItDecrypted) {
  const Material m(5000);
  XChaChaCipher cipher;
  Bytes sealed(m.plain.size());
  std::uint8_t tag[16];
  cipher.seal(m.key, m.nonce, m.plain, sealed.data(), tag);

  Bytes out(sealed.size(), 0xee);
  Bytes flipped = sealed;
  flipped[4321] ^= 0x01;
  EXPECT_FALSE(cipher.open(m.key, m.nonce, flipped, tag, out.data()));
  EXPECT_EQ(out, Bytes(out.size(), 0));

  std::uint8_t bad_tag[16];
  std::memcpy(bad_tag, tag, sizeof tag);
  bad_tag[15] ^= 0x80;
  EXPECT_FALSE(cipher.open(m.key, m.nonce, sealed, bad_tag, out.data()));
  std::uint8_t other_nonce[XChaChaCipher::NONCE_LEN];
  std::memcpy(other_nonce, m.nonce, sizeof other_nonce);
  other_nonce[23] ^= 0x01;  // the final-segment flag of a chunk segment
  EXPECT_FALSE(cipher.open(m.key, other_nonce, sealed, tag, out.data()));
  other_nonce[23] ^= 0x01;
  other_nonce[3] ^= 0x01;  // a byte of the subkey's part of the nonce
  EXPECT_FALSE(cipher.open(m.key, other_nonce, sealed, tag, out.data()));

  // A failed open leaves the cipher usable for the next message.
  ASSERT_TRUE(cipher.open(m.key, m.nonce, sealed, tag, out.data()));
  EXPECT_EQ(out, m.plain);
}

}  // namespace
}  // namespace orvel_depot_lib
