// decrypt_chunk_file: one local encrypted chunk file (the stored chunk format, see chunk_cipher.h) into
// plain bytes appended to an open destination, segment by segment, counting every segment's plain
// bytes in the caller's DownloadProgress.
//
// The reader learns the number of segments from the file's length alone: n = ⌈L / (buffer_len + 16)⌉,
// the last one opened with the final flag, so dropped, added, reordered or cut segments fail. A chunk is
// opened under its own stream prefix: the file's prefix with the chunk index folded in, and for a
// thumbnail the thumbnail's prefix first.
//
// ChunkOpener does the same for a chunk that arrives into memory piece by piece (as fetched), into a
// PlainSink that lends the room each segment is opened into, so that no plain byte is copied on its way
// out. It opens each segment as soon as bytes after it show that it is not the last, while the segment
// is still in the processor's cache from its arrival (opening it later, from memory, costs a third more
// CPU), and the rest once the chunk is whole.
//
// decrypt_chunk_file is stateless and safe from any thread; a ChunkOpener serves one chunk on one thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <utility>

#include "app/catalog/context.h"
#include "app/error.h"
#include "app/gfile/chunk_cipher.h"
#include "app/gfile/download/download_progress.h"
#include "app/serial/file_rows.h"
#include "core/gcm_siv.h"

namespace orvel_depot_lib::gfile {

using serial::FileMeta;

// Which stream a chunk belongs to: chunk `index` of the file, or of its thumbnail; and the plain length
// the catalog gives it (chunk_bounds.h), when it gives one (a thumbnail is one chunk of any size).
struct ChunkStream {
  std::uint64_t index = 0;
  bool thumbnail = false;
  std::optional<std::uint64_t> plain_len;
};

// Appends the plain bytes of the chunk file at `chunk_path` to `destination`. KeyDecryptError when the
// main key is locked (nothing read or written); DecryptChunkError when a segment does not open, the
// chunk would open to another length than stream.plain_len (nothing written) or the meta row has no
// usable nonce or segment length ("decrypt_next error: ..." on standard error); IOError when the chunk
// cannot be read or the destination written. Segments before a failure stay written.
Result<void> decrypt_chunk_file(AppContext& ctx, std::FILE* destination,
                                const std::filesystem::path& chunk_path, const FileMeta& meta,
                                ChunkStream stream, DownloadProgress& progress);

// Where decrypted segments go. room(n) lends space for n plain bytes (nullptr when the destination
// failed), commit(n) takes the n bytes opened into it; false when they could not be written.
class PlainSink {
 public:
  virtual ~PlainSink() = default;
  virtual std::uint8_t* room(std::size_t n) = 0;
  virtual bool commit(std::size_t n) = 0;
};

// One sealed chunk opened as its bytes arrive: open_arrived after each piece with the bytes so far,
// finish with the rest of the chunk. The caller may drop the bytes before opened_end() from what it hands
// over, so a chunk need not be held whole: each view starts at a chunk offset (`from`) no later than
// opened_end(). Counts no progress (the caller counts the plain bytes it takes).
class ChunkOpener {
 public:
  // The opener of chunk `stream` of the file of `meta`: KeyDecryptError when the main key is locked,
  // DecryptChunkError when `meta` has no usable nonce or segment length.
  static Result<ChunkOpener> begin(AppContext& ctx, const FileMeta& meta, ChunkStream stream);

  // Opens into `sink` the segments of `arrived` (the chunk's bytes from offset `from` up to all that
  // arrived so far, never fewer than before) that more bytes follow. A failure is kept for finish(): the
  // exchange that brings the rest may still fail in its own way, and that failure comes first.
  void open_arrived(ByteView arrived, PlainSink& sink, std::uint64_t from = 0);
  // Opens the rest of the whole chunk, whose bytes from offset `from` on are `rest`, its last segment
  // with the final flag. DecryptChunkError when any segment did not open or the chunk does not open to
  // the stream's plain_len ("decrypt_next error: ..." on standard error), IOError when `sink` failed:
  // the first failure of either call.
  Result<void> finish(ByteView rest, PlainSink& sink, std::uint64_t from = 0);
  // The chunk offset up to which segments are opened.
  std::uint64_t opened_end() const { return next_ * piece_len_; }

 private:
  ChunkOpener(const crypt_util::CipherKey& key, const NoncePrefix& prefix, std::uint64_t segment_len,
              XChaChaCipher cipher, std::optional<std::uint64_t> plain_len)
      : key_(key),
        prefix_(prefix),
        cipher_(std::move(cipher)),
        piece_len_(segment_len + SEGMENT_TAG_LEN),
        plain_len_(plain_len) {}
  // Opens segment next_ from `piece` into `sink`; false (the failure kept) when it does not.
  bool open_next(ByteView piece, bool final_segment, PlainSink& sink);

  crypt_util::CipherKey key_;
  NoncePrefix prefix_;
  XChaChaCipher cipher_;
  std::uint64_t piece_len_;
  std::optional<std::uint64_t> plain_len_;
  std::uint64_t next_ = 0;  // the next segment to open
  std::optional<AppError> failed_;
};

// DecryptChunkError (with its line on standard error) when `meta` cannot open any chunk: no usable
// nonce or segment length. A caller may check this before it fetches anything.
Result<void> check_chunk_meta(const FileMeta& meta);

}  // namespace orvel_depot_lib::gfile
