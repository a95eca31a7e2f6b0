#include "app/gfile/download/chunk_fetch.h"

#include <algorithm>
#include <optional>

#include "app/gfile/download/chunk_decrypt.h"
#include "app/gfile/download/local_paths.h"
#include "app/gfile/download/object_fetch.h"

namespace orvel_depot_lib::gfile {
namespace {

// A plain buffer starts this large at most; a chunk larger than that grows it as it opens.
constexpr std::size_t FIRST_RESERVE = 16 << 20;
// Sealed bytes go out to the chunk file once this many have gathered: writes large enough to cost
// little per byte, a buffer small enough that many fetches at once hold little.
constexpr std::size_t STAGED_WRITE = 1 << 20;
// What the staging buffer holds at most with the usual rows: a write's worth not yet written, a piece of
// the body (at most 512 KiB, http_client.h) and the rest of a segment not yet opened. It stays below a
// huge page, so it takes no more memory than that.
constexpr std::size_t STAGING_RESERVE = STAGED_WRITE + (512 << 10) + (64 << 10);

std::uint64_t block_floor(std::uint64_t offset) { return offset - offset % DIRECT_BLOCK; }

// Plain bytes opened into a buffer, which grows as needed.
class BufferSink final : public PlainSink {
 public:
  explicit BufferSink(AlignedBuffer& buffer) : buffer_(buffer) {}
  std::uint8_t* room(std::size_t n) override {
    const std::size_t want = buffer_.size() + n;
    if (want > buffer_.capacity() && !buffer_.reserve(std::max(want, 2 * buffer_.capacity()))) return nullptr;
    return buffer_.data() + buffer_.size();
  }
  bool commit(std::size_t n) override {
    buffer_.grow_by(n);
    return true;
  }

 private:
  AlignedBuffer& buffer_;
};

// One attempt's sealed bytes on their way: opened as they arrive and written to the chunk's temporary.
// `staged` holds the chunk's bytes from `from` on, `from` always a block edge: whatever is not yet
// written, and the segment not yet opened. Whole blocks go out straight from it, so every write but the
// tail's starts on a block edge of memory and of the file.
class SealedStream {
 public:
  SealedStream(DirectFile file, AlignedBuffer& staged, ChunkOpener& opener, PlainSink& sink)
      : file_(std::move(file)), staged_(staged), opener_(opener), sink_(sink) {
    staged_.clear();
  }

  Result<void> take(ByteView piece) {
    if (!staged_.append(piece)) return AppError::io("no memory for a chunk object");
    opener_.open_arrived(staged_.view(), sink_, from_);
    if (staged_.size() - (written_ - from_) < STAGED_WRITE) return {};
    return write_out();
  }

  // The body is whole: opens its rest, writes its rest and closes the file.
  Result<void> finish() {
    if (auto opened = opener_.finish(staged_.view(), sink_, from_); !opened) return opened.error();
    if (auto written = file_.write(staged_.view().subspan(written_ - from_)); !written) return written.error();
    return file_.close();
  }

 private:
  // Writes the whole blocks staged and keeps what is still needed from the last block edge before it.
  Result<void> write_out() {
    const std::uint64_t end = block_floor(from_ + staged_.size());
    const ByteView blocks = staged_.view().subspan(written_ - from_, end - written_);
    if (auto written = file_.write(blocks); !written) return written.error();
    written_ = end;
    const std::uint64_t keep = block_floor(std::min(written_, opener_.opened_end()));
    staged_.drop_front(keep - from_);
    from_ = keep;
    return {};
  }

  DirectFile file_;
  AlignedBuffer& staged_;
  ChunkOpener& opener_;
  PlainSink& sink_;
  std::uint64_t from_ = 0;     // the chunk offset of staged_'s first byte
  std::uint64_t written_ = 0;  // the chunk bytes in the file so far
};

}  // namespace

bool rows_fetchable(const serial::FileInfo& info, const serial::FileMeta& meta) {
  return info.id && info.size && *info.size >= 0 && info.mtime && info.store_id && info.object_key &&
         meta.chunk_len && *meta.chunk_len != 0 && check_path_id(*info.object_key);
}

Result<void> fetch_chunk(AppContext& ctx, const ChunkToFetch& chunk, AlignedBuffer& staging, AlignedBuffer& plain) {
  const std::size_t limit = static_cast<std::size_t>(chunk.body_limit);
  if (!staging.reserve(std::min(limit, STAGING_RESERVE)) ||
      !plain.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(chunk.plain_len, FIRST_RESERVE)))) {
    return AppError::io("no memory for a chunk");
  }
  BufferSink sink(plain);
  std::optional<ChunkOpener> opener;
  std::optional<SealedStream> stream;
  // Every attempt opens the chunk from its first byte again, into a chunk file made afresh.
  auto got = fetch_with_attempts(ctx, chunk.store, chunk.object_key, [&](const std::string& url) -> Result<void> {
    auto begun = ChunkOpener::begin(ctx, chunk.meta, {.index = chunk.index, .plain_len = chunk.plain_len});
    if (!begun) return begun.error();
    opener.emplace(std::move(*begun));
    plain.clear();
    stream.reset();
    auto file = DirectFile::create(chunk.temporary, "chunk file");
    if (!file) return file.error();
    stream.emplace(std::move(*file), staging, *opener, sink);
    return fetch_object_pieces(url, limit, [&](ByteView piece) { return stream->take(piece); });
  });
  if (!got) return got.error();
  if (auto finished = stream->finish(); !finished) return finished.error();
  return move_into_place(chunk.temporary, chunk.chunk_file);
}

}  // namespace orvel_depot_lib::gfile
