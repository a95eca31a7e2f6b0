#include "app/gfile/download/chunk_fetch.h"

#include <algorithm>
#include <optional>

#include "app/gfile/download/chunk_decrypt.h"
#include "app/gfile/download/local_paths.h"
#include "app/gfile/download/object_fetch.h"

namespace orvel_depot_lib::gfile {
namespace {

// A chunk buffer starts this large at most; a chunk object larger than that grows it as it arrives.
constexpr std::size_t FIRST_RESERVE = 16 << 20;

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

}  // namespace

bool rows_fetchable(const serial::FileInfo& info, const serial::FileMeta& meta) {
  return info.id && info.size && *info.size >= 0 && info.mtime && info.store_id && info.object_key &&
         meta.chunk_len && *meta.chunk_len != 0 && check_path_id(*info.object_key);
}

Result<void> fetch_chunk(AppContext& ctx, const ChunkToFetch& chunk, AlignedBuffer& sealed, AlignedBuffer& plain) {
  const std::size_t limit = static_cast<std::size_t>(chunk.body_limit);
  if (!sealed.reserve(std::min(limit, FIRST_RESERVE)) ||
      !plain.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(chunk.plain_len, FIRST_RESERVE)))) {
    return AppError::io("no memory for a chunk");
  }
  BufferSink sink(plain);
  std::optional<ChunkOpener> opener;
  // Every attempt opens the chunk from its first byte again.
  auto got = fetch_with_attempts(ctx, chunk.store, chunk.object_key, [&](const std::string& url) -> Result<void> {
    auto begun = ChunkOpener::begin(ctx, chunk.meta, {.index = chunk.index, .plain_len = chunk.plain_len});
    if (!begun) return begun.error();
    opener.emplace(std::move(*begun));
    plain.clear();
    return fetch_object_bytes(url, sealed, limit, [&](ByteView arrived) { opener->open_arrived(arrived, sink); });
  });
  if (!got) return got.error();
  if (auto opened = opener->finish(sealed.view(), sink); !opened) return opened.error();
  if (auto written = write_whole_file(chunk.temporary, sealed.view(), "chunk file"); !written) return written.error();
  return move_into_place(chunk.temporary, chunk.chunk_file);
}

}  // namespace orvel_depot_lib::gfile
