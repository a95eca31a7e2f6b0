#include "app/gfile/upload/chunk_writer.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "app/catalog/key_custody.h"
#include "app/gfile/chunk_cipher.h"
#include "app/gfile/store_access.h"
#include "platform/log/log.h"
#include "platform/log/span.h"

namespace orvel_depot_lib::gfile {
namespace {

constexpr std::string_view TARGET = "orvel_depot_lib::gfile::upload";

AppError io_error(const std::string& what) { return AppError::io(what + ": " + std::strerror(errno)); }

// An open file descriptor, closed with its owner.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now, reporting what close reports (a delayed write error, say).
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

bool is_aligned(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % DIRECT_BLOCK == 0; }
std::size_t aligned_down(std::size_t n) { return n / DIRECT_BLOCK * DIRECT_BLOCK; }

// Reads at `offset` into `out` until it is full or the file ends; the count read.
Result<std::size_t> pread_all(int fd, std::span<std::uint8_t> out, off_t offset) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return io_error("reading the source file failed");
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// The source file is read front to back at its own offset (pread), through a descriptor opened for
// direct I/O where the file system allows it and the request is aligned, and through the page cache for
// the rest.
class FileSource final : public ChunkSource {
 public:
  FileSource(std::string path, int fd, int direct_fd, struct stat opened)
      : path_(std::move(path)), fd_(fd), direct_fd_(direct_fd), opened_(opened) {}

  Result<void> check_unchanged() override {
    struct stat now {};
    if (::stat(path_.c_str(), &now) != 0 || now.st_dev != opened_.st_dev || now.st_ino != opened_.st_ino) {
      return AppError::io("the source file was removed or replaced during the upload");
    }
    if (::fstat(fd_.get(), &now) != 0 || now.st_size < offset_) {
      return AppError::io("the source file became shorter than the bytes read from it");
    }
    return {};
  }

  Result<void> read_exact(std::span<std::uint8_t> out) override {
    if (auto unchanged = check_unchanged(); !unchanged) return unchanged.error();
    auto direct = read_direct(out);
    if (!direct) return direct.error();
    const std::span<std::uint8_t> rest = out.subspan(*direct);
    auto cached = pread_all(fd_.get(), rest, offset_ + static_cast<off_t>(*direct));
    if (!cached) return cached.error();
    if (*cached < rest.size()) return AppError::io("the source file ended before its recorded size");
    if (!rest.empty()) {
      // The bytes are read once: their cache pages go back to be reused by the next read instead of
      // the cache growing by the whole file (and pushing out everything else).
      ::posix_fadvise(fd_.get(), offset_ + static_cast<off_t>(*direct), static_cast<off_t>(rest.size()),
                      POSIX_FADV_DONTNEED);
    }
    offset_ += static_cast<off_t>(out.size());
    return {};
  }

 private:
  // Reads the aligned front of `out` past the page cache: the count read, which may be 0 (no direct
  // descriptor, an unaligned request, the end of the file). A file system that refuses the read loses
  // the direct descriptor and the rest is read through the cache.
  Result<std::size_t> read_direct(std::span<std::uint8_t> out) {
    if (!direct_fd_.valid() || !is_aligned(out.data()) || offset_ % DIRECT_BLOCK != 0) return std::size_t{0};
    const std::size_t front = aligned_down(out.size());
    std::size_t done = 0;
    while (done < front) {
      const ssize_t n =
          ::pread(direct_fd_.get(), out.data() + done, front - done, offset_ + static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EINVAL) {
        direct_fd_.close();
        break;
      }
      if (n < 0) return io_error("reading the source file failed");
      done += static_cast<std::size_t>(n);
      // The end of the file, or a short read that leaves the offset unaligned: the cached path goes on.
      if (n == 0 || static_cast<std::size_t>(n) % DIRECT_BLOCK != 0) break;
    }
    return done;
  }

  std::string path_;
  Fd fd_;
  Fd direct_fd_;
  struct stat opened_;
  off_t offset_ = 0;
};

class BytesSource final : public ChunkSource {
 public:
  explicit BytesSource(ByteView bytes) : bytes_(bytes) {}
  Result<void> read_exact(std::span<std::uint8_t> out) override {
    if (out.size() > bytes_.size() - offset_) return AppError::io("the source ended before its recorded size");
    std::memcpy(out.data(), bytes_.data() + offset_, out.size());
    offset_ += out.size();
    return {};
  }

 private:
  ByteView bytes_;
  std::size_t offset_ = 0;
};

// The main key as the chunk cipher takes it, wiped when it goes away.
struct WipedChunkKey {
  ChunkKey key{};
  ~WipedChunkKey() { sodium_memzero(key.data(), key.size()); }
};

// A chunk file is not read again by this upload. Pages of it that went through the cache are written
// out while the PUT runs (DirectFile::start_writeback) and dropped from the cache after it, so that the
// next chunk file reuses them: an upload keeps a few MiB of cache instead of the whole sealed file.
void drop_cached_pages(const std::filesystem::path& path) {
  const Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.valid()) ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_DONTNEED);
}

}  // namespace

Result<std::unique_ptr<ChunkSource>> open_file_source(const std::string& path) {
  // O_NONBLOCK: a path that became a FIFO must fail the upload, not wait for a writer; on the regular
  // file that the check below insists on it changes nothing.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return io_error("cannot open the source file");
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    ::close(fd);
    return AppError::io("the source is not a readable regular file");
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  // A second descriptor of the same file for direct reads, when the file system offers them.
  int direct_fd = -1;
#ifdef O_DIRECT
  direct_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECT | O_NONBLOCK);
  struct stat direct {};
  if (direct_fd >= 0 &&
      (::fstat(direct_fd, &direct) != 0 || direct.st_dev != opened.st_dev || direct.st_ino != opened.st_ino)) {
    ::close(direct_fd);
    direct_fd = -1;
  }
#endif
  return std::unique_ptr<ChunkSource>(std::make_unique<FileSource>(path, fd, direct_fd, opened));
}

std::unique_ptr<ChunkSource> bytes_source(ByteView bytes) { return std::make_unique<BytesSource>(bytes); }

std::string chunk_object_key(std::string object_key, std::uint64_t index) {
  object_key += '/';
  object_key += std::to_string(index);
  return object_key;
}

Result<SealedChunk> write_chunk_file(AppContext& ctx, const FileUploadParameter& param, std::int64_t index,
                                     std::uint64_t should_read_bytes, ChunkSource& source,
                                     const std::filesystem::path& chunk_dir, ChunkBuffers& buffers,
                                     std::filesystem::path* created) {
  const log::Span span(TARGET, "create_chunk_file_and_upload",
                       {{"param", param.text()}, {"index", index}, {"should_read_bytes", should_read_bytes}});
  WipedChunkKey key;
  {
    auto main_key = get_main_secret_key(ctx);
    if (!main_key) return main_key.error();
    static_assert(sizeof(main_key->bytes) == CHUNK_KEY_LEN);
    std::memcpy(key.key.data(), main_key->bytes.data(), CHUNK_KEY_LEN);
  }
  auto prefix = parse_nonce_prefix(param.nonce);
  if (!prefix) return AppError(AppErrorKind::InvalidParameter);
  if (param.buffer_len == 0 || index < 0) return AppError(AppErrorKind::InvalidParameter);

  SealedChunk chunk{.index = index, .path = chunk_dir / std::to_string(index)};
  auto file = DirectFile::create(chunk.path, "chunk file", 0600);
  if (!file) return file.error();
  if (created != nullptr) *created = chunk.path;

  buffers.plain.resize(should_read_bytes);
  if (auto read = source.read_exact(buffers.plain.span()); !read) return read.error();
  buffers.sealed.resize(sealed_chunk_len(should_read_bytes, param.buffer_len));
  seal_chunk(key.key, chunk_stream_prefix(*prefix, static_cast<std::uint64_t>(index)), buffers.plain.view(),
             param.buffer_len, buffers.sealed.data());
  if (auto written = file->write(buffers.sealed.view()); !written) return written.error();
  chunk.cached = file->wrote_through_cache();
  if (chunk.cached) file->start_writeback();
  if (auto closed = file->close(); !closed) return closed.error();
  return chunk;
}

Result<void> put_chunk(AppContext& ctx, const FileUploadParameter& param, const SealedChunk& chunk, ByteView sealed,
                       const ProgressSink& progress) {
  auto store = open_catalog_store(ctx, param.store_id);
  if (!store) return store.error();
  const ObjectKeys keys = object_keys_of(ctx);
  const std::string object_key = chunk_object_key(param.object_key, static_cast<std::uint64_t>(chunk.index));
  auto put = put_object_bytes(*store, keys, object_key, sealed, param.upload_task_id, progress);
  if (chunk.cached) drop_cached_pages(chunk.path);
  if (!put) return put.error();
  log::write(log::Level::Debug, TARGET, "chunk file path " + chunk.path.string());
  return {};
}

Result<void> create_chunk_file_and_upload(AppContext& ctx, const FileUploadParameter& param, std::int64_t index,
                                          std::uint64_t should_read_bytes, ChunkSource& source,
                                          const std::filesystem::path& chunk_dir, ChunkBuffers& buffers,
                                          const ProgressSink& progress) {
  auto chunk = write_chunk_file(ctx, param, index, should_read_bytes, source, chunk_dir, buffers);
  if (!chunk) return chunk.error();
  return put_chunk(ctx, param, *chunk, buffers.sealed.view(), progress);
}

}  // namespace orvel_depot_lib::gfile
