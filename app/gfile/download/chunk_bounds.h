// What the catalog lets a reader expect of a file's chunk objects: how many plain bytes chunk i opens
// to, and how many bytes its object may have at most. A store's answer longer than that cannot be the
// object asked for, and a chunk that opens to another length is not the one the catalog describes.
//
// A file of n > 0 bytes is ⌈n / chunk_len⌉ chunks, every one chunk_len bytes but the last; an empty
// file is one empty chunk (as the upload stores it). A thumbnail object is one chunk of whatever size
// it has, and the thumbnail job's chunk length rule (the picture's chunk length, doubled when the
// thumbnail is larger) keeps a readable one within twice the picture's chunk length.
//
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>

#include "app/serial/file_rows.h"

namespace orvel_depot_lib::gfile {

// The chunks holding bytes of a file of `size` bytes in chunks of `chunk_len` (positive): ⌈size / chunk_len⌉,
// so none for an empty file.
std::uint64_t chunks_holding_bytes(std::uint64_t size, std::uint64_t chunk_len);

// The plain length of chunk `index` of a file of `size` bytes in chunks of `chunk_len`; none for a
// chunk_len of 0 or an index past the file's last chunk.
std::optional<std::uint64_t> chunk_plain_len(std::uint64_t size, std::uint64_t chunk_len,
                                             std::uint64_t index);

// The sealed length of a chunk of `plain_len` bytes in segments of `segment_len` (positive), saturated
// at the largest value instead of wrapping for the lengths a hostile row may carry.
std::uint64_t chunk_object_limit(std::uint64_t plain_len, std::uint64_t segment_len);

// The most bytes the thumbnail object of the file of `meta` may have; none when the row has no usable
// chunk or segment length.
std::optional<std::uint64_t> thumbnail_object_limit(const serial::FileMeta& meta);

}  // namespace orvel_depot_lib::gfile
