#include "app/gfile/upload/chunk_writer.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

class FileSource final : public ChunkSource {
 public:
  FileSource(std::string path, int fd, struct stat opened) : path_(std::move(path)), fd_(fd), opened_(opened) {}

  Result<void> read_exact(std::span<std::uint8_t> out) override {
    struct stat now {};
    if (::stat(path_.c_str(), &now) != 0 || now.st_dev != opened_.st_dev || now.st_ino != opened_.st_ino) {
      return AppError::io("the source file was removed or replaced during the upload");
    }
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::read(fd_.get(), out.data() + done, out.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return io_error("reading the source file failed");
      if (n == 0) return AppError::io("the source file ended before its recorded size");
      done += static_cast<std::size_t>(n);
    }
    // The bytes are read once: their cache pages go back to be reused by the next read instead of the
    // cache growing by the whole file (and pushing out everything else).
    ::posix_fadvise(fd_.get(), offset_, static_cast<off_t>(done), POSIX_FADV_DONTNEED);
    offset_ += static_cast<off_t>(done);
    return {};
  }

 private:
  std::string path_;
  Fd fd_;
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

// The chunk file is written in pieces of this size: one write of a whole chunk makes the kernel look for
// huge page-cache pages and, with memory full of cache, compact memory for them, which costs several
// times the CPU of the same bytes in smaller writes.
constexpr std::size_t CHUNK_FILE_WRITE = 256 * 1024;

Result<void> write_all(int fd, ByteView bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, std::min(bytes.size() - done, CHUNK_FILE_WRITE));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return io_error("writing the chunk file failed");
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// A chunk file is not read again by this upload. Its pages are written out now, while the PUT runs, and
// dropped from the cache after it, so that the next chunk file reuses them: an upload keeps a few MiB of
// cache instead of the whole sealed file, and fresh cache pages cost far more to fill than reused ones.
void start_writeback(int fd) {
#ifdef __linux__
  ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
  (void)fd;
#endif
}

void drop_cached_pages(const std::filesystem::path& path) {
  const Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.valid()) ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_DONTNEED);
}

}  // namespace

Result<std::unique_ptr<ChunkSource>> open_file_source(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return io_error("cannot open the source file");
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    ::close(fd);
    return AppError::io("the source is not a readable regular file");
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return std::unique_ptr<ChunkSource>(std::make_unique<FileSource>(path, fd, opened));
}

std::unique_ptr<ChunkSource> bytes_source(ByteView bytes) { return std::make_unique<BytesSource>(bytes); }

std::string chunk_object_key(std::string object_key, std::uint64_t index) {
  object_key += '/';
  object_key += std::to_string(index);
  return object_key;
}

Result<void> create_chunk_file_and_upload(AppContext& ctx, const FileUploadParameter& param, std::int64_t index,
                                          std::uint64_t should_read_bytes, ChunkSource& source,
                                          const std::filesystem::path& chunk_dir, ChunkBuffers& buffers,
                                          const ProgressSink& progress) {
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

  const std::filesystem::path path = chunk_dir / std::to_string(index);
  Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!file.valid()) return io_error("cannot create the chunk file");

  buffers.plain.resize(should_read_bytes);
  if (auto read = source.read_exact(buffers.plain); !read) return read.error();
  seal_chunk(key.key, chunk_stream_prefix(*prefix, static_cast<std::uint64_t>(index)), buffers.plain,
             param.buffer_len, buffers.sealed);
  if (auto written = write_all(file.get(), buffers.sealed); !written) return written.error();
  start_writeback(file.get());
  if (!file.close()) return io_error("closing the chunk file failed");

  auto store = open_catalog_store(ctx, param.store_id);
  if (!store) return store.error();
  const ObjectKeys keys = object_keys_of(ctx);
  auto put = put_object_bytes(*store, keys, chunk_object_key(param.object_key, static_cast<std::uint64_t>(index)),
                              buffers.sealed, param.upload_task_id, progress);
  drop_cached_pages(path);
  if (!put) return put.error();
  log::write(log::Level::Debug, TARGET, "chunk file path " + path.string());
  return {};
}

}  // namespace orvel_depot_lib::gfile
