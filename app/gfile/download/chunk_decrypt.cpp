#include "app/gfile/download/chunk_decrypt.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <vector>

#include "app/catalog/key_custody.h"
#include "app/gfile/chunk_cipher.h"

namespace orvel_depot_lib::gfile {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

AppError decrypt_error(std::string_view why) {
  std::cerr << "decrypt_next error: " << why << "\n";
  return AppError(AppErrorKind::DecryptChunkError);
}

AppError io_error(std::string_view what) { return AppError::io(std::string(what) + ": " + std::strerror(errno)); }

}  // namespace

Result<void> decrypt_chunk_file(AppContext& ctx, std::FILE* destination, const std::filesystem::path& chunk_path,
                                const FileMeta& meta, ChunkStream stream, DownloadProgress& progress) {
  auto key = get_main_secret_key(ctx);
  if (!key) return key.error();
  auto prefix = parse_nonce_prefix(meta.nonce.value_or(""));
  if (!prefix) return decrypt_error(prefix.error());
  if (!meta.buffer_len || *meta.buffer_len == 0 || *meta.buffer_len > (1u << 30)) {
    return decrypt_error("segment length missing");
  }
  const NoncePrefix file_prefix = stream.thumbnail ? thumbnail_prefix(*prefix) : *prefix;
  const NoncePrefix stream_prefix = chunk_stream_prefix(file_prefix, stream.index);

  std::unique_ptr<std::FILE, FileCloser> in(std::fopen(chunk_path.c_str(), "rb"));
  if (!in) return io_error("open chunk file");
  struct stat st {};
  if (fstat(fileno(in.get()), &st) != 0) return io_error("chunk file length");
  const std::uint64_t length = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t piece_len = *meta.buffer_len + SEGMENT_TAG_LEN;
  // An empty chunk file is one (failing) segment of no bytes.
  const std::uint64_t pieces = length == 0 ? 1 : (length + piece_len - 1) / piece_len;
  if (pieces > UINT32_MAX) return decrypt_error("too many segments");

  std::vector<std::uint8_t> sealed(piece_len);
  std::vector<std::uint8_t> plain(*meta.buffer_len);
  for (std::uint64_t k = 0; k < pieces; ++k) {
    const std::uint64_t want = std::min<std::uint64_t>(piece_len, length - std::min(length, k * piece_len));
    const std::size_t got = want == 0 ? 0 : std::fread(sealed.data(), 1, want, in.get());
    if (got != want) return io_error("read chunk file");
    if (!open_segment(key->bytes, stream_prefix, static_cast<std::uint32_t>(k), k + 1 == pieces,
                      ByteView(sealed.data(), got), plain.data())) {
      return decrypt_error("authentication failed");
    }
    const std::size_t n = got - SEGMENT_TAG_LEN;
    if (n > 0 && std::fwrite(plain.data(), 1, n, destination) != n) return io_error("write destination");
    // Progress bookkeeping never fails a decryption.
    (void)update_download_progress(ctx, progress, n);
  }
  return {};
}

}  // namespace orvel_depot_lib::gfile
