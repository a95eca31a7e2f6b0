/*
 * Overflow-free length arithmetic for chunks and their sealed objects: the chunk count bounds the
 * index whose plain length is computed, and both object limits share one sum of plain bytes plus a
 * tag per segment.
 */
#include "app/gfile/download/chunk_bounds.h"

#include <algorithm>
#include <limits>

#include "app/gfile/chunk_cipher.h"

namespace orvel_depot_lib::gfile {
namespace {

constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > MAX - b ? MAX : a + b;
}

}  // namespace

std::uint64_t chunks_holding_bytes(std::uint64_t size, std::uint64_t chunk_len) {
  // Adding chunk_len - 1 before dividing could wrap for a huge size; the remainder test cannot.
  return size / chunk_len + (size % chunk_len != 0 ? 1 : 0);
}

std::optional<std::uint64_t> chunk_plain_len(std::uint64_t size, std::uint64_t chunk_len,
                                             std::uint64_t index) {
  if (chunk_len == 0) return std::nullopt;
  if (size == 0) return index == 0 ? std::optional<std::uint64_t>(0) : std::nullopt;
  if (index >= chunks_holding_bytes(size, chunk_len)) return std::nullopt;
  // The index check keeps index * chunk_len below size, so nothing wraps: size 10, chunk_len 4,
  // index 2 gives min(4, 2) = 2.
  return std::min(chunk_len, size - index * chunk_len);
}

std::uint64_t chunk_object_limit(std::uint64_t plain_len, std::uint64_t segment_len) {
  // An empty chunk still carries one tag; a zero segment_len also counts as one segment, avoiding
  // division by zero.
  const std::uint64_t segments = plain_len == 0 || segment_len == 0
                                     ? 1
                                     : plain_len / segment_len + (plain_len % segment_len != 0 ? 1 : 0);
  // Guards the product below, since saturating_add protects only the sum.
  if (segments > MAX / SEGMENT_TAG_LEN) return MAX;
  return saturating_add(plain_len, SEGMENT_TAG_LEN * segments);
}

std::optional<std::uint64_t> thumbnail_object_limit(const serial::FileMeta& meta) {
  const std::uint64_t chunk_len = meta.chunk_len.value_or(0);
  const std::uint64_t segment_len = meta.buffer_len.value_or(0);
  if (chunk_len == 0 || segment_len == 0) return std::nullopt;
  return chunk_object_limit(saturating_add(chunk_len, chunk_len), segment_len);
}

}  // namespace orvel_depot_lib::gfile
