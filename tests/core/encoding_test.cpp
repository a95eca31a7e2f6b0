/*
 * Tests the text forms of bytes, hex and unpadded base64, and the SHA-256 and HMAC-SHA-256
 * digests. The decoders are strict: what the encoder would not write is refused, except that hex
 * may be in upper case. The digests are compared with known answers, written as hex and so relying
 * on hex_encode.
 */
#include "core/encoding.h"

#include <gtest/gtest.h>

#include "core/digest.h"

namespace orvel_depot_lib {
namespace {

TEST(Hex, EncodesLowerCaseAndDecodesEitherCase) {
  // 0x00 and 0x0f would show a lost leading zero, 0xab and 0xff the case of the letters.
  const Bytes bytes = {0x00, 0x0f, 0xab, 0xff, 0x10};
  EXPECT_EQ(hex_encode(bytes), "000fabff10");
  EXPECT_EQ(hex_encode({}), "");
  for (std::string_view text : {"000fabff10", "000FABFF10", "000fAbFf10"}) {
    auto decoded = hex_decode(text);
    ASSERT_TRUE(decoded) << text;
    EXPECT_EQ(*decoded, bytes);
  }
  // Empty text is valid and gives an empty value, which is not the same as a failed decode.
  EXPECT_TRUE(hex_decode("") && hex_decode("")->empty());
}

TEST(Hex, RefusesOddLengthAndNonHexDigits) {
  struct Case {
    std::string_view text;
    DecodeError error;
  };
  // The texts with bad characters have an even length, so the length cannot be what refuses them;
  // the last one is a two-byte UTF-8 letter.
  for (auto [text, error] : {Case{"abc", DecodeError::OddLength},
                             {"0", DecodeError::OddLength},
                             {"0g", DecodeError::InvalidCharacter},
                             {"0x12", DecodeError::InvalidCharacter},
                             {"12 3", DecodeError::InvalidCharacter},
                             {"\xc3\xa9", DecodeError::InvalidCharacter}}) {
    SCOPED_TRACE(text);
    auto r = hex_decode(text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), error);
  }
}

TEST(Base64, UnpaddedStandardAlphabetRoundTrips) {
  struct Case {
    std::string_view plain;
    std::string_view encoded;
  };
  // One, two and three bytes give two, three and four characters, which covers each possible
  // remainder. The last case splits into the values 62, 63, 62, 63 and so reaches "+" and "/".
  for (auto [plain, encoded] : {Case{"", ""},
                                {"f", "Zg"},
                                {"fo", "Zm8"},
                                {"foo", "Zm9v"},
                                {"foob", "Zm9vYg"},
                                {"\xfb\xff\xbf", "+/+/"}}) {
    SCOPED_TRACE(encoded);
    EXPECT_EQ(base64_encode(as_bytes(plain)), encoded);
    auto decoded = base64_decode(encoded);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(as_text(*decoded), plain);
  }
}

TEST(Base64, RefusesPaddingUrlSafeAndImpossibleLengths) {
  // "Z" and "Zm9vY" leave a single character over, six bits and not enough for a byte. "Zh" has a
  // spare bit set: ignoring it would give "f", the same as "Zg", and two texts would then stand
  // for one value.
  for (std::string_view text : {"Zg==", "Zm8=", "-_-_", "Z", "Zm9vY", "Zm 9v", "Zh"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(base64_decode(text));
  }
}

TEST(Digest, Sha256KnownAnswers) {
  EXPECT_EQ(hex_encode(sha256({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex_encode(sha256(as_bytes("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Digest, HmacSha256KnownAnswers) {
  // Short key, "Jefe" key, and a key longer than the block size (hashed first).
  const Bytes key1(20, 0x0b);
  EXPECT_EQ(hex_encode(hmac_sha256(key1, as_bytes("Hi There"))),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  EXPECT_EQ(hex_encode(hmac_sha256(as_bytes("Jefe"), as_bytes("what do ya want for nothing?"))),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // 131 bytes exceed the 64-byte block of SHA-256, so the 32-byte digest of the key takes its
  // place; the shorter keys above are filled up with zeros.
  const Bytes key6(131, 0xaa);
  EXPECT_EQ(hex_encode(hmac_sha256(key6, as_bytes("Test Using Larger Than Block-Size Key - Hash Key First"))),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

}  // namespace
}  // namespace orvel_depot_lib
