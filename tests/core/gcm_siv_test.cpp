/*
 * Checks a GcmSivKey against published answers, against itself and under threads. Hex literals go
 * through unhex and key_of into a key object, whose seal and open results are compared as hex or
 * as raw bytes. A key can also be built with a usual nonce, which may give it a second road
 * through the cipher; several tests run both roads on the same input and demand identical bytes.
 * That works because GCM-SIV is deterministic: the same key, nonce and plaintext give the same
 * sealed value. The batch call open_each_into is held to what open_into does for one value.
 */
#include "core/gcm_siv.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "core/encoding.h"
#include "core/gcm_siv_primitives.h"

namespace orvel_depot_lib::crypt_util {
namespace {

// The decoded result is dereferenced without a check, so text must be well-formed hex. It is meant
// for the literals in these tests.
Bytes unhex(std::string_view text) {
  return *hex_decode(text);
}

// Copies as many bytes as the text decodes to, so hex must not be longer than the key: 64 digits
// make the 32 bytes of an AES-256 key.
CipherKey key_of(std::string_view hex) {
  CipherKey key;
  const Bytes b = unhex(hex);
  std::copy(b.begin(), b.end(), key.bytes.begin());
  return key;
}

// AEAD_AES_256_GCM_SIV known answers without associated data (RFC 8452, appendix C.2).
struct Vector {
  // All four are lowercase hex. The result is the ciphertext followed by the 16-byte tag, so an
  // empty plaintext still has a result of 32 digits.
  std::string_view key, nonce, plaintext, result;
};
constexpr std::string_view KEY1 = "0100000000000000000000000000000000000000000000000000000000000000";
constexpr std::string_view NONCE1 = "030000000000000000000000";
// Used by the two wrap vectors. Their tags begin with ffffffff, and GCM-SIV takes its block
// counter from the tag's first four bytes, so the first block uses the highest count and the
// second one uses 0. Both plaintexts are longer than 16 bytes and so reach that second block.
constexpr std::string_view ZERO_KEY = "0000000000000000000000000000000000000000000000000000000000000000";
constexpr std::string_view ZERO_NONCE = "000000000000000000000000";
const Vector VECTORS[] = {
    {KEY1, NONCE1, "", "07f5f4169bbf55a8400cd47ea6fd400f"},
    {KEY1, NONCE1, "0100000000000000", "c2ef328e5c71c83b843122130f7364b761e0b97427e3df28"},
    {KEY1, NONCE1, "010000000000000000000000", "9aab2aeb3faa0a34aea8e2b18ca50da9ae6559e48fd10f6e5c9ca17e"},
    {KEY1, NONCE1, "01000000000000000000000000000000",
     "85a01b63025ba19b7fd3ddfc033b3e76c9eac6fa700942702e90862383c6c366"},
    {KEY1, NONCE1, "0100000000000000000000000000000002000000000000000000000000000000",
     "4a6a9db4c8c6549201b9edb53006cba821ec9cf850948a7c86c68ac7539d027fe819e63abcd020b006a976397632eb5d"},
    {KEY1, NONCE1,
     "010000000000000000000000000000000200000000000000000000000000000003000000000000000000000000000000",
     "c00d121893a9fa603f48ccc1ca3c57ce7499245ea0046db16c53c7c66fe717e39cf6c748837b61f6ee3adcee17534ed5"
     "790bc96880a99ba804bd12c0e6a22cc4"},
    {KEY1, NONCE1,
     "01000000000000000000000000000000020000000000000000000000000000000300000000000000000000000000000004"
     "000000000000000000000000000000",
     "c2d5160a1f8683834910acdafc41fbb1632d4a353e8b905ec9a5499ac34f96c7e1049eb080883891a4db8caaa1f99dd004"
     "d80487540735234e3744512c6f90ce112864c269fc0d9d88c61fa47e39aa08"},
    {"e66021d5eb8e4f4066d4adb9c33560e4f46e44bb3da0015c94f7088736864200", "e0eaf5284d884a0e77d31646", "",
     "169fbb2fbf389a995f6390af22228a62"},
    // Counter wrap: the tag's top bit forces the 32-bit block counter to overflow.
    {ZERO_KEY, ZERO_NONCE, "000000000000000000000000000000004db923dc793ee6497c76dcc03a98e108",
     "f3f80f2cf0cb2dd9c5984fcda908456cc537703b5ba70324a6793a7bf218d3eaffffffff000000000000000000000000"},
    {ZERO_KEY, ZERO_NONCE, "eb3640277c7ffd1303c7a542d02d3e4c0000000000000000",
     "18ce4f0b8cb4d0cac65fea8f79257b20888e53e72299e56dffffffff000000000000000000000000"},
};

TEST(GcmSiv, KnownAnswersSealAndOpen) {
  // Opening starts from the known result and not from what seal returned, so a mistake made alike
  // in both directions cannot cancel itself out.
  for (const auto& v : VECTORS) {
    SCOPED_TRACE(v.result);
    GcmSivKey cipher(key_of(v.key));
    auto sealed = cipher.seal(unhex(v.nonce), unhex(v.plaintext));
    ASSERT_TRUE(sealed);
    EXPECT_EQ(hex_encode(*sealed), v.result);
    auto opened = cipher.open(unhex(v.nonce), unhex(v.result));
    ASSERT_TRUE(opened);
    EXPECT_EQ(hex_encode(*opened), v.plaintext);
  }
}

TEST(GcmSiv, OneKeySealsManyValuesLikeFreshKeys) {
  // Handles are reused across calls: every call must start from the key, not from the last nonce.
  GcmSivKey cipher(key_of(KEY1));
  // One buffer serves both directions and all rounds. Each call has to replace its content: a new
  // round goes from the longest value back to the empty one, where leftover bytes would show.
  Bytes out;
  for (int round = 0; round < 3; ++round) {
    for (const auto& v : VECTORS) {
      // The cipher holds KEY1 only, so vectors under the other keys cannot match. The views
      // compare by content, not by address.
      if (v.key != KEY1) continue;
      ASSERT_TRUE(cipher.seal_into(unhex(v.nonce), unhex(v.plaintext), out));
      EXPECT_EQ(hex_encode(out), v.result);
      ASSERT_TRUE(cipher.open_into(unhex(v.nonce), unhex(v.result), out));
      EXPECT_EQ(hex_encode(out), v.plaintext);
    }
  }
}

TEST(GcmSiv, RefusesWhatDoesNotAuthenticateOrHasTheWrongShape) {
  GcmSivKey cipher(key_of(KEY1));
  const Bytes nonce = unhex(NONCE1);
  Bytes sealed = unhex("c2ef328e5c71c83b843122130f7364b761e0b97427e3df28");

  // The value is 8 bytes of ciphertext and a 16-byte tag, 24 in all. Index 0 is the first
  // ciphertext byte, 8 the first tag byte and 23 the last one, so both parts are shown to be
  // covered.
  for (std::size_t i : {std::size_t{0}, std::size_t{8}, sealed.size() - 1}) {
    SCOPED_TRACE(i);
    Bytes altered = sealed;
    altered[i] ^= 0x01;
    auto r = cipher.open(nonce, altered);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CryptError::DecryptError);
  }
  // Still 12 bytes long, so this fails on authentication and not on the length, unlike the 11 and
  // 16 byte nonces below.
  Bytes other_nonce = nonce;
  other_nonce[0] ^= 0x01;
  EXPECT_FALSE(cipher.open(other_nonce, sealed));
  EXPECT_FALSE(cipher.open(nonce, Bytes(15, 0)));  // shorter than the tag
  EXPECT_FALSE(cipher.open(Bytes(11, 0), sealed));
  EXPECT_FALSE(cipher.open(Bytes(16, 0), sealed));

  // Sealing refuses a wrong nonce length too, but reports EncryptError, so a caller can tell the
  // direction from the error.
  auto bad_seal = cipher.seal(Bytes(13, 0), unhex("01"));
  ASSERT_FALSE(bad_seal);
  EXPECT_EQ(bad_seal.error(), CryptError::EncryptError);

  // After failures the pooled handles still give right answers.
  auto opened = cipher.open(nonce, sealed);
  ASSERT_TRUE(opened);
  EXPECT_EQ(hex_encode(*opened), "0100000000000000");
}

// Runs the same vectors through a key built with its nonce. The answers must not depend on whether
// the machine supports the faster primitives.
TEST(GcmSiv, AKeyMadeForItsUsualNonceGivesTheKnownAnswers) {
  for (const auto& v : VECTORS) {
    SCOPED_TRACE(v.result);
    const Bytes nonce = unhex(v.nonce);
    GcmSivKey cipher(key_of(v.key), nonce);
    auto sealed = cipher.seal(nonce, unhex(v.plaintext));
    ASSERT_TRUE(sealed);
    EXPECT_EQ(hex_encode(*sealed), v.result);
    auto opened = cipher.open(nonce, unhex(v.result));
    ASSERT_TRUE(opened);
    EXPECT_EQ(hex_encode(*opened), v.plaintext);

    // Four at once, as short values are opened side by side.
    const Bytes sealed_bytes = unhex(v.result);
    // Four views of one buffer, which has to outlive the call. The outputs are separate, since
    // each value is written to its own element.
    const std::vector<ByteView> four(4, sealed_bytes);
    std::vector<Bytes> outs(4);
    // A plain array, because std::vector<bool> packs its bits and cannot be viewed as a span of
    // bool.
    bool opens[4] = {};
    cipher.open_each_into(nonce, four, outs, opens);
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_TRUE(opens[i]);
      EXPECT_EQ(hex_encode(outs[i]), v.plaintext);
    }
  }
}

// Deterministic bytes that differ from one length and seed to the next.
Bytes pattern(std::size_t size, std::uint32_t seed) {
  Bytes out(size);
  for (auto& b : out) {
    // Unsigned arithmetic wraps at 32 bits by definition. The byte is taken from the top because
    // the low bits of such a generator repeat after very few steps.
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(seed >> 24);
  }
  return out;
}

TEST(GcmSiv, TheUsualNonceRoadAgreesWithTheGeneralOneAtEveryLength) {
  CipherKey key;
  const Bytes key_bytes = pattern(KEY_LEN, 1);
  std::copy(key_bytes.begin(), key_bytes.end(), key.bytes.begin());
  const Bytes nonce = pattern(NONCE_LEN, 2);
  GcmSivKey general(key);
  GcmSivKey usual(key, nonce);
  EXPECT_FALSE(general.has_usual_nonce_road());
  // Without the primitives the key reports no such road, and everything below must hold all the
  // same.
  EXPECT_EQ(usual.has_usual_nonce_road(), primitives_supported());

  // Every length up to a few blocks; lengths around the groups of blocks the hash takes at once (its
  // message with the length block: 8 and 16 blocks) and the key stream takes at once (4 blocks); and
  // long ones.
  std::vector<std::size_t> sizes;
  for (std::size_t n = 0; n <= 70; ++n) sizes.push_back(n);
  // A message of 112 bytes is 7 blocks, and the length block makes it 8; 113 bytes need a ninth.
  // In the same way 240 bytes fill 16 blocks. The key stream's group of 4 blocks ends at 64 bytes,
  // which the loop above covers.
  for (std::size_t n :
       {111u, 112u, 113u, 127u, 128u, 129u, 239u, 240u, 241u, 256u, 1023u, 1024u, 1025u, 3000u, 65537u}) {
    sizes.push_back(n);
  }
  for (std::size_t n : sizes) {
    SCOPED_TRACE(n);
    const Bytes plain = pattern(n, static_cast<std::uint32_t>(n) + 7);
    auto from_general = general.seal(nonce, plain);
    auto from_usual = usual.seal(nonce, plain);
    ASSERT_TRUE(from_general && from_usual);
    ASSERT_EQ(*from_usual, *from_general);
    auto opened = usual.open(nonce, *from_general);
    ASSERT_TRUE(opened);
    ASSERT_EQ(*opened, plain);

    // A flipped bit anywhere fails, and nothing of the value comes back.
    for (std::size_t at : {std::size_t{0}, from_general->size() / 2, from_general->size() - 1}) {
      Bytes altered = *from_general;
      altered[at] ^= 0x20;
      // Starts out filled, so that finding it empty proves the failed call cleared it. For n = 0
      // the sealed value is just the tag, and the three positions are 0, 8 and 15.
      Bytes out = pattern(5, 9);
      EXPECT_FALSE(usual.open_into(nonce, altered, out));
      EXPECT_TRUE(out.empty());
    }
  }

  // Another nonce on a key made for a usual one takes the general road.
  const Bytes other = pattern(NONCE_LEN, 3);
  const Bytes plain = pattern(33, 4);
  auto sealed = usual.seal(other, plain);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(*sealed, *general.seal(other, plain));
  EXPECT_EQ(*usual.open(other, *sealed), plain);
  EXPECT_FALSE(usual.open(nonce, *sealed));
}

TEST(GcmSiv, OpeningManyAtOnceAgreesWithOpeningEachAlone) {
  CipherKey key;
  const Bytes key_bytes = pattern(KEY_LEN, 11);
  std::copy(key_bytes.begin(), key_bytes.end(), key.bytes.begin());
  const Bytes nonce = pattern(NONCE_LEN, 12);
  const GcmSivKey general(key);
  const GcmSivKey usual(key, nonce);

  // Short and long values mixed, so that groups of short ones form around the long ones; every fifth
  // value altered in one bit, and one shorter than a tag.
  std::vector<Bytes> plains;
  std::vector<Bytes> values;
  for (std::size_t n = 0; n <= 70; ++n) {
    plains.push_back(pattern(n, static_cast<std::uint32_t>(n) + 100));
    values.push_back(*general.seal(nonce, plains.back()));
    // Must come before the long value is appended, or back() would be that one. The position moves
    // with n: for n = 3 it is 21 % 19 = 2, inside the ciphertext, and for n = 8 it is 56 % 24 = 8,
    // the first byte of the tag.
    if (n % 5 == 3) values.back()[(n * 7) % values.back().size()] ^= 0x01;
    if (n % 9 == 0) {
      plains.push_back(pattern(300 + n, 5));
      values.push_back(*general.seal(nonce, plains.back()));
    }
  }
  // An empty entry keeps plains and values aligned by index; the value beside it is too short to
  // have a plaintext.
  plains.emplace_back();
  values.push_back(pattern(5, 6));

  for (const GcmSivKey* cipher : {&usual, &general}) {
    for (const Bytes* with : {&nonce, &key_bytes}) {
      // The second nonce is cut from the key bytes and is not the one the values were sealed
      // under, so it drives whole batches through the refusing path.
      const ByteView used_nonce = with == &nonce ? ByteView(nonce) : ByteView(key_bytes).first(NONCE_LEN);
      std::vector<ByteView> sealed(values.begin(), values.end());
      // Both calls start from the same three bytes. For the value shorter than a tag, the test
      // asks only that both leave the same content behind, whatever that is.
      std::vector<Bytes> opened(values.size(), pattern(3, 7));
      auto opens = std::make_unique<bool[]>(values.size());
      cipher->open_each_into(used_nonce, sealed, opened, std::span<bool>(opens.get(), values.size()));
      for (std::size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "value " << i << ", usual key " << (cipher == &usual)
                                        << ", usual nonce " << (with == &nonce));
        Bytes alone = pattern(3, 7);
        const bool opens_alone = cipher->open_into(used_nonce, values[i], alone).has_value();
        ASSERT_EQ(opens[i], opens_alone);
        EXPECT_EQ(opened[i], alone);
        if (opens_alone) {
          EXPECT_EQ(opened[i], plains[i]);
        } else if (values[i].size() >= TAG_LEN) {
          EXPECT_TRUE(opened[i].empty()) << "what does not verify leaves nothing of its plaintext";
        }
      }
    }
  }
}

TEST(GcmSiv, ConcurrentCallersShareOneKey) {
  const Bytes nonce = unhex(NONCE1);
  for (bool made_for_the_nonce : {false, true}) {
    SCOPED_TRACE(made_for_the_nonce);
    GcmSivKey cipher(key_of(KEY1), made_for_the_nonce ? ByteView(nonce) : ByteView());
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 16; ++t) {
      // t is copied because the loop changes it while threads are starting. The rest is captured
      // by reference and lives until the join. Sizes run from 0 to 105 bytes, and each thread has
      // its own buffers, so only the cipher is shared.
      threads.emplace_back([&, t] {
        Bytes plain(static_cast<std::size_t>(t) * 7, static_cast<std::uint8_t>(t));
        Bytes sealed, opened;
        for (int i = 0; i < 300; ++i) {
          if (!cipher.seal_into(nonce, plain, sealed) || !cipher.open_into(nonce, sealed, opened) ||
              opened != plain) {
            ++wrong;
          }
        }
      });
    }
    // Joining comes before the count is read and before the cipher goes out of scope.
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
  }
}

}  // namespace
}  // namespace orvel_depot_lib::crypt_util
