// The encrypted chunk format of file contents, shared by the writers (uploads, thumbnails) and the
// readers (downloads, the stream cache, thumbnail reads).
//
// A chunk of n plaintext bytes is cut into segments of `segment_len` bytes (the last may be shorter; an
// empty chunk is one empty final segment). Each segment is sealed with XChaCha20-Poly1305 under the
// 24-byte nonce  prefix(19) || k as u32 big-endian || flag  (flag 0x01 on the final segment only) and
// stored as ciphertext followed by its 16-byte tag; nothing else is in the chunk.
//
// Every chunk of a file must have its own stream prefix, otherwise segment k of every chunk would share
// one nonce: chunk i XORs i (u32 big-endian) into bytes 15–18 of the file's prefix, so chunk 0 keeps the
// file's prefix unchanged. A thumbnail must not reuse its picture's nonces either: its prefix is the
// picture's with bit 7 of byte 0 flipped, and then the same per-chunk rule.
//
// Pure functions; safe from any thread.
#pragma once

#include <array>
#include <cstdint>

#include "core/bytes.h"
#include "core/expected.h"
#include "core/xchacha_cipher.h"

namespace orvel_depot_lib::gfile {

inline constexpr std::size_t NONCE_PREFIX_LEN = 19;
inline constexpr std::size_t SEGMENT_TAG_LEN = 16;
inline constexpr std::size_t CHUNK_KEY_LEN = 32;

using NoncePrefix = std::array<std::uint8_t, NONCE_PREFIX_LEN>;
using ChunkKey = std::array<std::uint8_t, CHUNK_KEY_LEN>;

// The file's prefix from its 38 hexadecimal characters; an error text when it is not that.
Expected<NoncePrefix, std::string> parse_nonce_prefix(std::string_view hex);

// The stream prefix of chunk `index` of a file whose prefix is `file_prefix`.
NoncePrefix chunk_stream_prefix(const NoncePrefix& file_prefix, std::uint64_t index);

// The prefix a picture's thumbnail is sealed under (before the per-chunk rule).
NoncePrefix thumbnail_prefix(const NoncePrefix& picture_prefix);

// Bytes of the sealed form of an n-byte chunk: n + 16 per segment.
std::uint64_t sealed_chunk_len(std::uint64_t plain_len, std::uint64_t segment_len);

// Seals `plain` as one chunk under `stream_prefix` (already the chunk's own prefix) into `sealed`,
// which is resized to sealed_chunk_len. `segment_len` must be positive.
void seal_chunk(const ChunkKey& key, const NoncePrefix& stream_prefix, ByteView plain,
                std::uint64_t segment_len, Bytes& sealed);
// The same into memory the caller provides: `sealed` must have room for sealed_chunk_len bytes.
void seal_chunk(const ChunkKey& key, const NoncePrefix& stream_prefix, ByteView plain,
                std::uint64_t segment_len, std::uint8_t* sealed);

// Opens one sealed chunk into `plain` (resized to fit). Fails when any segment does not open, when the
// length cannot be a sealed chunk, or when segments were dropped, added, reordered or truncated.
bool open_chunk(const ChunkKey& key, const NoncePrefix& stream_prefix, ByteView sealed,
                std::uint64_t segment_len, Bytes& plain);

// Opens segment `index` of a chunk — the chunk's last when `final_segment` — from `sealed` (its
// ciphertext and tag) into `plain`, which must have room for sealed.size() − 16 bytes. False when it
// does not open or is shorter than a tag; `plain` is then wiped. For readers that go segment by segment,
// with one `cipher` for all the segments they open.
bool open_segment(XChaChaCipher& cipher, const ChunkKey& key, const NoncePrefix& stream_prefix,
                  std::uint32_t index, bool final_segment, ByteView sealed, std::uint8_t* plain);

}  // namespace orvel_depot_lib::gfile
