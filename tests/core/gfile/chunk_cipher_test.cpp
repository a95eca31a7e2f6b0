/*
 * Checks how a chunk of a file is cut into segments, each sealed on its own with a 16-byte tag,
 * and put together again. A file's nonce prefix is first turned into one for the chunk or the
 * thumbnail, and seal_chunk and open_chunk then add a segment counter and a final flag to it.
 * Position and end are thus part of each nonce, which is what lets reordered or shortened chunks
 * be refused. Opening needs the same key, prefix and segment size as sealing.
 */
#include "app/gfile/chunk_cipher.h"

#include <gtest/gtest.h>
#include <sodium.h>

namespace orvel_depot_lib::gfile {
namespace {

// Plaintext bytes per segment; sealed, a full one takes 16384 + 16 = 16400 bytes.
constexpr std::uint64_t SEGMENT = 16384;

ChunkKey test_key() {
  ChunkKey key;
  // For 32 bytes the values run from 1 to 218 without wrapping, so no two are equal and a
  // misplaced byte would change the result.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return key;
}

NoncePrefix test_prefix() {
  NoncePrefix prefix;
  for (std::size_t i = 0; i < prefix.size(); ++i) prefix[i] = static_cast<std::uint8_t>(0xa0 + i);
  return prefix;
}

Bytes pattern(std::size_t n) {
  Bytes b(n);
  // i * 31 alone repeats every 256 bytes. Adding i >> 8 makes neighbouring segments differ,
  // without which swapping two of them would change less than the test intends.
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 31 + (i >> 8));
  return b;
}

TEST(ChunkCipher, RoundTripsEverySegmentBoundary) {
  // An empty chunk still has one segment, just a tag. 16385 bytes need two, 16385 + 32 = 16417,
  // and 4194304 bytes are exactly 256 segments, with no empty one after them: 4194304 + 256 * 16 =
  // 4198400.
  for (std::size_t n : {0u, 1u, 16383u, 16384u, 16385u, 32768u, 4194303u, 4194304u}) {
    SCOPED_TRACE(n);
    const Bytes plain = pattern(n);
    Bytes sealed, opened;
    seal_chunk(test_key(), test_prefix(), plain, SEGMENT, sealed);
    EXPECT_EQ(sealed.size(), sealed_chunk_len(n, SEGMENT));
    ASSERT_TRUE(open_chunk(test_key(), test_prefix(), sealed, SEGMENT, opened));
    EXPECT_EQ(opened, plain);
  }
  EXPECT_EQ(sealed_chunk_len(0, SEGMENT), 16u);
  EXPECT_EQ(sealed_chunk_len(16385, SEGMENT), 16417u);
  EXPECT_EQ(sealed_chunk_len(4194304, SEGMENT), 4198400u);
}

// Chunk 0 is the plain STREAM format: segment k under prefix || k (u32 BE) || final flag.
TEST(ChunkCipher, ChunkZeroMatchesTheStreamFormatBuiltWithLibsodium) {
  const Bytes plain = pattern(SEGMENT + 5);
  Bytes sealed;
  seal_chunk(test_key(), chunk_stream_prefix(test_prefix(), 0), plain, SEGMENT, sealed);

  Bytes expected(plain.size() + 32);
  // Bytes 0 to 18 hold the prefix, 19 to 22 the counter and 23 the final flag. The zeros left
  // after the copy are right for segment 0, which is not the last.
  unsigned char nonce[24] = {};
  const NoncePrefix prefix = test_prefix();
  std::copy(prefix.begin(), prefix.end(), nonce);
  unsigned long long written = 0;
  const ChunkKey key = test_key();
  crypto_aead_xchacha20poly1305_ietf_encrypt(expected.data(), &written, plain.data(), SEGMENT, nullptr, 0, nullptr,
                                             nonce, key.data());
  // The counter is big-endian, so its lowest byte is at 22. This second segment is also the last,
  // hence the flag.
  nonce[22] = 1;
  nonce[23] = 1;
  crypto_aead_xchacha20poly1305_ietf_encrypt(expected.data() + SEGMENT + 16, &written, plain.data() + SEGMENT, 5,
                                             nullptr, 0, nullptr, nonce, key.data());
  EXPECT_EQ(sealed, expected);
}

TEST(ChunkCipher, ChunksAndThumbnailsGetTheirOwnPrefixes) {
  const NoncePrefix file = test_prefix();
  EXPECT_EQ(chunk_stream_prefix(file, 0), file);
  NoncePrefix one = file;
  one[18] ^= 1;
  EXPECT_EQ(chunk_stream_prefix(file, 1), one);
  NoncePrefix big = file;
  // The chunk number is XORed big-endian into the last four prefix bytes, so chunk 0 leaves the
  // prefix as it is. The thumbnail flips the top bit of byte 0 instead, which those four bytes
  // never reach, so it cannot share a prefix with a chunk of its file.
  big[15] ^= 0x01;
  big[16] ^= 0x02;
  big[17] ^= 0x03;
  big[18] ^= 0x04;
  EXPECT_EQ(chunk_stream_prefix(file, 0x01020304), big);
  NoncePrefix thumb = file;
  thumb[0] ^= 0x80;
  EXPECT_EQ(thumbnail_prefix(file), thumb);

  // The same plaintext sealed as chunk 0 and as chunk 1 differs, and neither opens as the other.
  const Bytes plain = pattern(100);
  Bytes c0, c1, out;
  seal_chunk(test_key(), chunk_stream_prefix(file, 0), plain, SEGMENT, c0);
  seal_chunk(test_key(), chunk_stream_prefix(file, 1), plain, SEGMENT, c1);
  EXPECT_NE(c0, c1);
  EXPECT_FALSE(open_chunk(test_key(), chunk_stream_prefix(file, 0), c1, SEGMENT, out));
}

TEST(ChunkCipher, RefusesTamperedTruncatedExtendedAndReorderedChunks) {
  const Bytes plain = pattern(3 * SEGMENT + 10);
  Bytes sealed, out;
  seal_chunk(test_key(), test_prefix(), plain, SEGMENT, sealed);
  const std::size_t piece = SEGMENT + 16;

  Bytes flipped = sealed;
  flipped[piece + 3] ^= 1;
  Bytes truncated(sealed.begin(), sealed.end() - 1);
  // Three whole segments with valid tags. The third was sealed without the final flag, so it must
  // not pass as the end.
  Bytes dropped_final(sealed.begin(), sealed.begin() + 3 * piece);
  Bytes extra_segment = sealed;
  // The last piece grows from 26 to 42 bytes, so its tag is no longer where it was sealed.
  extra_segment.insert(extra_segment.end(), 16, 0);
  Bytes swapped = sealed;
  // Both are full segments that were sealed properly; only the counter in the nonce gives the
  // exchange away.
  std::swap_ranges(swapped.begin(), swapped.begin() + piece, swapped.begin() + piece);
  Bytes tag_only(sealed.begin(), sealed.begin() + 10);

  for (const Bytes* bad : {&flipped, &truncated, &dropped_final, &extra_segment, &swapped, &tag_only}) {
    EXPECT_FALSE(open_chunk(test_key(), test_prefix(), *bad, SEGMENT, out));
    // In some of these the first segment is intact and would decrypt, yet none of its plaintext
    // may remain.
    EXPECT_TRUE(out.empty());
  }
}

TEST(ChunkCipher, ParsesOnlyThirtyEightHexCharacters) {
  EXPECT_TRUE(parse_nonce_prefix(std::string(38, 'a')));
  // 38 digits are the 19 prefix bytes. 36 is even but too short, and the next has the right length
  // with a character that is not hex.
  EXPECT_FALSE(parse_nonce_prefix(std::string(36, 'a')));
  EXPECT_FALSE(parse_nonce_prefix(std::string(37, 'a') + "g"));
}

}  // namespace
}  // namespace orvel_depot_lib::gfile
