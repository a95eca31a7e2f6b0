// decrypt_chunk_file: one local encrypted chunk file (the stored chunk format, see chunk_cipher.h) into
// plain bytes appended to an open destination, segment by segment, counting every segment's plain
// bytes in the caller's DownloadProgress.
//
// The reader learns the number of segments from the file's length alone: n = ⌈L / (buffer_len + 16)⌉,
// the last one opened with the final flag, so dropped, added, reordered or cut segments fail. A chunk is
// opened under its own stream prefix: the file's prefix with the chunk index folded in, and for a
// thumbnail the thumbnail's prefix first.
//
// decrypt_chunk_bytes does the same for a chunk already in memory (as fetched), into a PlainSink that
// lends the room each segment is opened into, so that no plain byte is copied on its way out.
//
// Stateless; each call owns its buffer and its chunk file. Safe from any thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "app/catalog/context.h"
#include "app/error.h"
#include "app/gfile/download/download_progress.h"
#include "app/serial/file_rows.h"

namespace orvel_depot_lib::gfile {

using serial::FileMeta;

// Which stream a chunk belongs to: chunk `index` of the file, or of its thumbnail.
struct ChunkStream {
  std::uint64_t index = 0;
  bool thumbnail = false;
};

// Appends the plain bytes of the chunk file at `chunk_path` to `destination`. KeyDecryptError when the
// main key is locked (nothing read or written); DecryptChunkError when a segment does not open or the
// meta row has no usable nonce or segment length ("decrypt_next error: ..." on standard error); IOError
// when the chunk cannot be read or the destination written. Segments before a failure stay written.
Result<void> decrypt_chunk_file(AppContext& ctx, std::FILE* destination, const std::filesystem::path& chunk_path,
                                const FileMeta& meta, ChunkStream stream, DownloadProgress& progress);

// Where decrypted segments go. room(n) lends space for n plain bytes (nullptr when the destination
// failed), commit(n) takes the n bytes opened into it; false when they could not be written.
class PlainSink {
 public:
  virtual ~PlainSink() = default;
  virtual std::uint8_t* room(std::size_t n) = 0;
  virtual bool commit(std::size_t n) = 0;
};

// decrypt_chunk_file for the sealed chunk `sealed`, whose length stands for the chunk file's; the same
// errors (IOError when `sink` fails).
Result<void> decrypt_chunk_bytes(AppContext& ctx, PlainSink& sink, ByteView sealed, const FileMeta& meta,
                                 ChunkStream stream, DownloadProgress& progress);

// DecryptChunkError (with its line on standard error) when `meta` cannot open any chunk: no usable
// nonce or segment length. A caller may check this before it fetches anything.
Result<void> check_chunk_meta(const FileMeta& meta);

}  // namespace orvel_depot_lib::gfile
