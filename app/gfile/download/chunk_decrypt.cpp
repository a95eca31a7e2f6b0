#include "app/gfile/download/chunk_decrypt.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <vector>

#include "app/catalog/key_custody.h"
#include "app/gfile/chunk_cipher.h"
#include "app/gfile/download/chunk_bounds.h"

namespace orvel_depot_lib::gfile {
namespace {

constexpr std::uint64_t MAX_SEGMENT_LEN = 1u << 30;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

AppError decrypt_error(std::string_view why) {
  std::cerr << "decrypt_next error: " << why << "\n";
  return AppError(AppErrorKind::DecryptChunkError);
}

AppError io_error(std::string_view what) {
  return AppError::io(std::string(what) + ": " + std::strerror(errno));
}

// What every segment of one sealed chunk is opened with (`pieces` once its length is known).
struct ChunkOpening {
  crypt_util::CipherKey key;
  NoncePrefix prefix;
  XChaChaCipher cipher;
  std::uint64_t segment_len = 0;
  std::uint64_t piece_len = 0;
  std::uint64_t pieces = 0;
};

// The file's nonce prefix, once its row is known to hold what opening a chunk takes: a well-formed
// prefix and a usable segment length.
Result<NoncePrefix> usable_prefix(const FileMeta& meta) {
  auto prefix = parse_nonce_prefix(meta.nonce.value_or(""));
  if (!prefix) return decrypt_error(prefix.error());
  if (!meta.buffer_len || *meta.buffer_len == 0 || *meta.buffer_len > MAX_SEGMENT_LEN) {
    return decrypt_error("segment length missing");
  }
  return *prefix;
}

Result<ChunkOpening> begin_opening(AppContext& ctx, const FileMeta& meta, ChunkStream stream) {
  auto key = get_main_secret_key(ctx);
  if (!key) return key.error();
  auto prefix = usable_prefix(meta);
  if (!prefix) return prefix.error();
  const NoncePrefix file_prefix = stream.thumbnail ? thumbnail_prefix(*prefix) : *prefix;
  ChunkOpening opening{.key = *key, .prefix = chunk_stream_prefix(file_prefix, stream.index)};
  opening.segment_len = *meta.buffer_len;
  opening.piece_len = opening.segment_len + SEGMENT_TAG_LEN;
  return opening;
}

// The segment count of a chunk of `length` bytes: the reader learns it from the length alone.
Result<std::uint64_t> segment_count(std::uint64_t piece_len, std::uint64_t length) {
  // An empty chunk is one (failing) segment of no bytes.
  const std::uint64_t pieces = length == 0 ? 1 : (length + piece_len - 1) / piece_len;
  if (pieces > UINT32_MAX) return decrypt_error("too many segments");
  return pieces;
}

// DecryptChunkError unless a sealed chunk of `length` bytes opens to `plain_len` bytes (when given):
// the chunk the catalog describes has exactly the sealed length of its plain length.
Result<void> check_opened_len(std::uint64_t piece_len, std::uint64_t length,
                              std::optional<std::uint64_t> plain_len) {
  if (plain_len && length != chunk_object_limit(*plain_len, piece_len - SEGMENT_TAG_LEN)) {
    return decrypt_error("chunk length differs from the file's");
  }
  return {};
}

// Bytes of segment k of a chunk of `length` bytes.
std::uint64_t piece_length(std::uint64_t piece_len, std::uint64_t length, std::uint64_t k) {
  return std::min<std::uint64_t>(piece_len, length - std::min(length, k * piece_len));
}

// Opens segment k (the chunk's last when `final_segment`) from `piece` into the sink; the plain bytes
// it gave. `what` names the sink in an IOError.
Result<std::size_t> open_into(XChaChaCipher& cipher, const crypt_util::CipherKey& key,
                              const NoncePrefix& prefix, std::uint64_t k, bool final_segment, ByteView piece,
                              PlainSink& sink, std::string_view what) {
  const std::size_t n = piece.size() < SEGMENT_TAG_LEN ? 0 : piece.size() - SEGMENT_TAG_LEN;
  // A segment with no plain bytes (or too short to be one) needs no room, and a sink may lend none.
  std::uint8_t nothing = 0;
  std::uint8_t* out = n == 0 ? &nothing : sink.room(n);
  if (out == nullptr) return io_error(what);
  if (!open_segment(cipher, key.bytes, prefix, static_cast<std::uint32_t>(k), final_segment, piece, out)) {
    return decrypt_error("authentication failed");
  }
  if (!sink.commit(n)) return io_error(what);
  return n;
}

// Opens segment k from `piece` into the sink and counts it.
Result<void> open_piece(AppContext& ctx, ChunkOpening& o, std::uint64_t k, ByteView piece, PlainSink& sink,
                        DownloadProgress& progress) {
  auto opened = open_into(o.cipher, o.key, o.prefix, k, k + 1 == o.pieces, piece, sink, "write destination");
  if (!opened) return opened.error();
  // Progress bookkeeping never fails a decryption.
  (void)update_download_progress(ctx, progress, *opened);
  return {};
}

// A stdio destination: segments are opened into one buffer and appended from there.
class FileSink final : public PlainSink {
 public:
  explicit FileSink(std::FILE* out) : out_(out) {}
  std::uint8_t* room(std::size_t n) override {
    if (buffer_.size() < n) buffer_.resize(n);
    return buffer_.data();
  }
  bool commit(std::size_t n) override { return n == 0 || std::fwrite(buffer_.data(), 1, n, out_) == n; }

 private:
  std::FILE* out_;
  std::vector<std::uint8_t> buffer_;
};

}  // namespace

Result<void> check_chunk_meta(const FileMeta& meta) {
  if (auto prefix = usable_prefix(meta); !prefix) return prefix.error();
  return {};
}

Result<void> decrypt_chunk_file(AppContext& ctx, std::FILE* destination,
                                const std::filesystem::path& chunk_path, const FileMeta& meta,
                                ChunkStream stream, DownloadProgress& progress) {
  auto opening = begin_opening(ctx, meta, stream);
  if (!opening) return opening.error();
  std::unique_ptr<std::FILE, FileCloser> in(std::fopen(chunk_path.c_str(), "rb"));
  if (!in) return io_error("open chunk file");
  struct stat st {};
  if (fstat(fileno(in.get()), &st) != 0) return io_error("chunk file length");
  const std::uint64_t length = static_cast<std::uint64_t>(st.st_size);
  auto pieces = segment_count(opening->piece_len, length);
  if (!pieces) return pieces.error();
  opening->pieces = *pieces;
  if (auto opened_len = check_opened_len(opening->piece_len, length, stream.plain_len); !opened_len) {
    return opened_len.error();
  }

  FileSink sink(destination);
  std::vector<std::uint8_t> sealed(opening->piece_len);
  for (std::uint64_t k = 0; k < opening->pieces; ++k) {
    const std::uint64_t want = piece_length(opening->piece_len, length, k);
    const std::size_t got = want == 0 ? 0 : std::fread(sealed.data(), 1, want, in.get());
    if (got != want) return io_error("read chunk file");
    if (auto opened = open_piece(ctx, *opening, k, ByteView(sealed.data(), got), sink, progress); !opened) {
      return opened.error();
    }
  }
  return {};
}

Result<ChunkOpener> ChunkOpener::begin(AppContext& ctx, const FileMeta& meta, ChunkStream stream) {
  auto opening = begin_opening(ctx, meta, stream);
  if (!opening) return opening.error();
  return ChunkOpener(opening->key, opening->prefix, opening->segment_len, std::move(opening->cipher),
                     stream.plain_len);
}

bool ChunkOpener::open_next(ByteView piece, bool final_segment, PlainSink& sink) {
  if (next_ >= UINT32_MAX) {
    failed_ = decrypt_error("too many segments");
    return false;
  }
  if (auto opened = open_into(cipher_, key_, prefix_, next_, final_segment, piece, sink, "write plain chunk");
      !opened) {
    failed_ = opened.error();
    return false;
  }
  ++next_;
  return true;
}

void ChunkOpener::open_arrived(ByteView arrived, PlainSink& sink, std::uint64_t from) {
  // Segment k is whole, and not the last, once a byte past its end has arrived.
  while (!failed_ && from + arrived.size() > (next_ + 1) * piece_len_) {
    if (!open_next(arrived.subspan(next_ * piece_len_ - from, piece_len_), false, sink)) return;
  }
}

Result<void> ChunkOpener::finish(ByteView rest, PlainSink& sink, std::uint64_t from) {
  if (failed_) return *failed_;
  const std::uint64_t length = from + rest.size();
  auto pieces = segment_count(piece_len_, length);
  if (!pieces) return pieces.error();
  if (auto opened_len = check_opened_len(piece_len_, length, plain_len_); !opened_len) {
    return opened_len.error();
  }
  while (next_ < *pieces) {
    const std::uint64_t start = std::min<std::uint64_t>(next_ * piece_len_, length);
    const ByteView piece = rest.subspan(start - from, piece_length(piece_len_, length, next_));
    if (!open_next(piece, next_ + 1 == *pieces, sink)) return *failed_;
  }
  return {};
}

}  // namespace orvel_depot_lib::gfile
