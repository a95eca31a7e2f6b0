/*
 * Seals and opens chunks segment by segment with XChaCha20-Poly1305. Sealing and opening derive
 * nonces through the same helper from the stream prefix, the segment's position and whether it is
 * the last, so position and chunk end are authenticated without being stored. Callers parse the
 * file's prefix, derive the chunk's own prefix from it (for a thumbnail, after the thumbnail
 * step), and pass that to the seal or open functions, which do not derive it themselves.
 */
#include "app/gfile/chunk_cipher.h"

#include <sodium.h>

#include "core/encoding.h"

namespace orvel_depot_lib::gfile {
namespace {

using SegmentNonce = std::array<std::uint8_t, XChaChaCipher::NONCE_LEN>;

// The 5 bytes after the prefix are the 4-byte counter and the flag; segment_nonce writes them at
// fixed indexes 19 to 23, so these lengths cannot change on their own.
static_assert(XChaChaCipher::NONCE_LEN == NONCE_PREFIX_LEN + 5);
static_assert(XChaChaCipher::TAG_LEN == SEGMENT_TAG_LEN);
static_assert(XChaChaCipher::KEY_LEN == CHUNK_KEY_LEN);

// Counter 258 in a final segment gives the tail 00 00 01 02 01. The byte order is part of the
// stored format: changing it makes existing chunks unreadable.
SegmentNonce segment_nonce(const NoncePrefix& prefix, std::uint32_t counter, bool final_segment) {
  SegmentNonce nonce{};
  std::copy(prefix.begin(), prefix.end(), nonce.begin());
  nonce[19] = static_cast<std::uint8_t>(counter >> 24);
  nonce[20] = static_cast<std::uint8_t>(counter >> 16);
  nonce[21] = static_cast<std::uint8_t>(counter >> 8);
  nonce[22] = static_cast<std::uint8_t>(counter);
  nonce[23] = final_segment ? 0x01 : 0x00;
  return nonce;
}

// Rounds up, and counts an empty chunk as one segment so that it still carries a tag. With
// 1000-byte segments, 2500 bytes make 3.
std::uint64_t segment_count(std::uint64_t plain_len, std::uint64_t segment_len) {
  return plain_len == 0 ? 1 : (plain_len + segment_len - 1) / segment_len;
}

}  // namespace

Expected<NoncePrefix, std::string> parse_nonce_prefix(std::string_view hex) {
  if (hex.size() != 2 * NONCE_PREFIX_LEN) return std::string("nonce is not 38 hexadecimal characters");
  // The right length does not prove the digits are hexadecimal, so the decode can still fail; the
  // size test also protects the copy into the fixed array.
  auto bytes = hex_decode(hex);
  if (!bytes || bytes->size() != NONCE_PREFIX_LEN)
    return std::string("nonce is not 38 hexadecimal characters");
  NoncePrefix prefix;
  std::copy(bytes->begin(), bytes->end(), prefix.begin());
  return prefix;
}

// XOR with a fixed file prefix keeps distinct indices below 2^32 distinct. Index 258 (0x0102)
// changes byte 17 by 0x01 and byte 18 by 0x02.
NoncePrefix chunk_stream_prefix(const NoncePrefix& file_prefix, std::uint64_t index) {
  NoncePrefix prefix = file_prefix;
  const auto i = static_cast<std::uint32_t>(index);
  prefix[15] ^= static_cast<std::uint8_t>(i >> 24);
  prefix[16] ^= static_cast<std::uint8_t>(i >> 16);
  prefix[17] ^= static_cast<std::uint8_t>(i >> 8);
  prefix[18] ^= static_cast<std::uint8_t>(i);
  return prefix;
}

NoncePrefix thumbnail_prefix(const NoncePrefix& picture_prefix) {
  NoncePrefix prefix = picture_prefix;
  // Byte 0 lies outside bytes 15 to 18, which the chunk index changes, so no chunk index can undo
  // this flip.
  prefix[0] ^= 0x80;
  return prefix;
}

// With 1000-byte segments, 2500 bytes seal to 2500 + 3 * 16 = 2548, and an empty chunk to 16.
std::uint64_t sealed_chunk_len(std::uint64_t plain_len, std::uint64_t segment_len) {
  return plain_len + SEGMENT_TAG_LEN * segment_count(plain_len, segment_len);
}

void seal_chunk(const ChunkKey& key, const NoncePrefix& stream_prefix, ByteView plain,
                std::uint64_t segment_len, Bytes& sealed) {
  sealed.resize(sealed_chunk_len(plain.size(), segment_len));
  seal_chunk(key, stream_prefix, plain, segment_len, sealed.data());
}

void seal_chunk(const ChunkKey& key, const NoncePrefix& stream_prefix, ByteView plain,
                std::uint64_t segment_len, std::uint8_t* sealed) {
  const std::uint64_t segments = segment_count(plain.size(), segment_len);
  XChaChaCipher cipher;
  std::uint8_t* out = sealed;
  for (std::uint64_t k = 0; k < segments; ++k) {
    const std::uint64_t begin = k * segment_len;
    // All segments but the last are full; for an empty chunk this is 0 and the single pass writes
    // only a tag.
    const std::uint64_t len = std::min<std::uint64_t>(segment_len, plain.size() - begin);
    const SegmentNonce nonce = segment_nonce(stream_prefix, static_cast<std::uint32_t>(k), k + 1 == segments);
    cipher.seal(key.data(), nonce.data(), plain.subspan(begin, len), out, out + len);
    out += len + SEGMENT_TAG_LEN;
  }
}

bool open_chunk(const ChunkKey& key, const NoncePrefix& stream_prefix, ByteView sealed,
                std::uint64_t segment_len, Bytes& plain) {
  const std::uint64_t piece_len = segment_len + SEGMENT_TAG_LEN;
  // Rejecting input shorter than a tag also guarantees at least one piece, so the subtraction of
  // pieces - 1 below cannot wrap.
  if (segment_len == 0 || sealed.size() < SEGMENT_TAG_LEN) return false;
  // With 1024-byte segments a piece is 1040 bytes: 2100 sealed bytes are 3 pieces, the last of 20,
  // giving 2100 - 48 = 2052 plaintext bytes.
  const std::uint64_t pieces = (sealed.size() + piece_len - 1) / piece_len;
  // A final piece holding only a tag is valid only as the one segment of an empty chunk.
  const std::uint64_t last_len = sealed.size() - (pieces - 1) * piece_len;
  if (last_len < SEGMENT_TAG_LEN || (last_len == SEGMENT_TAG_LEN && pieces > 1)) return false;
  // The nonce counter has 32 bits; more pieces would make it repeat.
  if (pieces > UINT32_MAX) return false;
  plain.resize(sealed.size() - pieces * SEGMENT_TAG_LEN);
  XChaChaCipher cipher;
  for (std::uint64_t k = 0; k < pieces; ++k) {
    const std::uint8_t* in = sealed.data() + k * piece_len;
    const std::uint64_t len = (k + 1 == pieces ? last_len : piece_len) - SEGMENT_TAG_LEN;
    const SegmentNonce nonce = segment_nonce(stream_prefix, static_cast<std::uint32_t>(k), k + 1 == pieces);
    if (!cipher.open(key.data(), nonce.data(), ByteView(in, len), in + len, plain.data() + k * segment_len)) {
      // Segments before the failing one are already decrypted in the buffer, so it is wiped before
      // clearing, and the caller gets no partial plaintext.
      sodium_memzero(plain.data(), plain.size());
      plain.clear();
      return false;
    }
  }
  return true;
}

// The caller must know the segment's true index and whether it is the last: a wrong value gives
// another nonce, and the tag check then fails even on intact bytes.
bool open_segment(XChaChaCipher& cipher, const ChunkKey& key, const NoncePrefix& stream_prefix,
                  std::uint32_t index, bool final_segment, ByteView sealed, std::uint8_t* plain) {
  if (sealed.size() < SEGMENT_TAG_LEN) return false;
  const std::size_t len = sealed.size() - SEGMENT_TAG_LEN;
  const SegmentNonce nonce = segment_nonce(stream_prefix, index, final_segment);
  return cipher.open(key.data(), nonce.data(), sealed.first(len), sealed.data() + len, plain);
}

}  // namespace orvel_depot_lib::gfile
