// The chunk writer: seals one chunk of a file's contents into its chunk file and puts it into the store
// as the chunk object `<object key>/<index>` (below the user code).
//
// A chunk of n plain bytes is sealed whole (chunk_cipher.h: segments of buffer_len bytes under the
// chunk's own stream prefix) into a buffer that the upload reuses; the chunk file gets exactly those
// bytes, and the PUT sends them from the same buffer, so the chunk file always equals the object and is
// never read back. The chunk file stays after the PUT; the next upload of the object key overwrites it,
// and an upload that fails removes its chunk files (chunked_upload.h).
//
// The bytes go between disk and memory without the page cache where the file system allows it (direct
// I/O on page-aligned buffers, offsets and lengths; the unaligned tail of a chunk and file systems that
// refuse direct I/O take the cached path): a chunk's bytes are read once and written once, so copying
// them through the cache would only cost CPU and push other files out of it.
//
// Order of the steps, which decides what a failure leaves behind: the main key (nothing created), the
// prefix, the chunk file (created or truncated), the plain bytes and the sealed chunk, the store row
// (the complete chunk file stays when it is missing), the PUT. write_chunk_file does the steps up to
// the complete chunk file and put_chunk the rest, so that the next chunks' files can be written while
// earlier chunks are on the wire; create_chunk_file_and_upload does both in turn.
//
// Calls for different uploads may run at once (they share no state). Blocking: file and network I/O on
// the calling thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "app/catalog/context.h"
#include "app/error.h"
#include "app/gfile/direct_io.h"
#include "app/gfile/object_storage/object_operations.h"
#include "app/gfile/upload/upload_parameter.h"
#include "core/bytes.h"

namespace orvel_depot_lib::gfile {

// Where the plain bytes of an upload come from, read front to back without seeking.
class ChunkSource {
 public:
  virtual ~ChunkSource() = default;
  // Fills `out` from the current position; IOError when the source ends first or cannot be read.
  virtual Result<void> read_exact(std::span<std::uint8_t> out) = 0;
  // IOError when the source no longer holds the bytes read from it so far (removed, replaced or cut
  // below them): asked before a chunk that was read ahead goes out, so that nothing read before a change
  // is sent after it.
  virtual Result<void> check_unchanged() { return {}; }
};

// The file at `path`, opened for reading now: IOError when it cannot be opened. Every read also checks
// that the path still names the opened file, so a source deleted or replaced during the upload fails
// the upload instead of completing it from a file the user no longer has.
Result<std::unique_ptr<ChunkSource>> open_file_source(const std::string& path);
// Bytes in memory, which must outlive the source.
std::unique_ptr<ChunkSource> bytes_source(ByteView bytes);

// The buffers of one chunk in the making: plain bytes and their sealed form.
struct ChunkBuffers {
  AlignedBuffer plain;
  AlignedBuffer sealed;
};

// A chunk whose chunk file is complete and whose sealed bytes are in its buffers' `sealed`.
struct SealedChunk {
  std::int64_t index = 0;
  std::filesystem::path path;  // the chunk file
  bool cached = false;         // part of it went through the page cache, whose pages are dropped after the PUT
};

// The object key of chunk `index`: the object key, "/" and the index in decimal.
std::string chunk_object_key(std::string object_key, std::uint64_t index);

// Seals the next `should_read_bytes` plain bytes of `source` as chunk `index` of `param` into
// buffers.sealed and the chunk file `chunk_dir`/<index>. Errors: the main key's (KeyDecryptError while
// locked), InvalidParameter for a nonce that is not 19 bytes of hex or a zero buffer_len, IOError (chunk
// file, source). `created`, when given, receives the chunk file's path once the file has been created or
// truncated, whatever happens after.
Result<SealedChunk> write_chunk_file(AppContext& ctx, const FileUploadParameter& param, std::int64_t index,
                                     std::uint64_t should_read_bytes, ChunkSource& source,
                                     const std::filesystem::path& chunk_dir, ChunkBuffers& buffers,
                                     std::filesystem::path* created = nullptr);

// Puts a chunk that write_chunk_file sealed (its sealed bytes: `sealed`) as its chunk object, reporting
// the body's pieces to `progress` under param.upload_task_id. Errors: Db or StoreNotExistsError or
// StoreInfoInvalid for the store row, and put_object's errors unchanged. PUTs of different chunks of
// one upload may run at once.
Result<void> put_chunk(AppContext& ctx, const FileUploadParameter& param, const SealedChunk& chunk, ByteView sealed,
                       const ProgressSink& progress);

// write_chunk_file and then put_chunk: one whole chunk, with the errors of both.
Result<void> create_chunk_file_and_upload(AppContext& ctx, const FileUploadParameter& param, std::int64_t index,
                                          std::uint64_t should_read_bytes, ChunkSource& source,
                                          const std::filesystem::path& chunk_dir, ChunkBuffers& buffers,
                                          const ProgressSink& progress);

}  // namespace orvel_depot_lib::gfile
