#include "app/gfile/direct_io.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace orvel_depot_lib::gfile {
namespace {

AppError io_error(std::string_view what) { return AppError::io(std::string(what) + ": " + std::strerror(errno)); }

bool is_aligned(const std::uint8_t* p) { return reinterpret_cast<std::uintptr_t>(p) % DIRECT_BLOCK == 0; }

constexpr std::size_t HUGE_PAGE = 2 * 1024 * 1024;

// Bytes that go through the cache are written in pieces of at most this size: one write of a whole
// chunk makes the kernel look for huge page-cache pages and, with memory full of cache, compact memory
// for them, which costs several times the CPU of the same bytes in smaller writes.
constexpr std::size_t CACHED_WRITE = 256 * 1024;

}  // namespace

bool AlignedBuffer::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return true;
  // A buffer of a few MiB goes on huge pages where the system offers them: fewer page-table walks for
  // the cipher and copies, and far fewer pages to pin for each direct read and write.
  const std::size_t align = capacity >= HUGE_PAGE ? HUGE_PAGE : DIRECT_BLOCK;
  const std::size_t rounded = (capacity + align - 1) / align * align;
  auto* fresh = static_cast<std::uint8_t*>(std::aligned_alloc(align, rounded));
  if (fresh == nullptr) return false;
#ifdef MADV_HUGEPAGE
  if (align == HUGE_PAGE) ::madvise(fresh, rounded, MADV_HUGEPAGE);
#endif
  if (size_ > 0) std::memcpy(fresh, data_.get(), size_);
  data_.reset(fresh);
  capacity_ = rounded;
  return true;
}

void AlignedBuffer::resize(std::size_t size) {
  if (!reserve(size)) throw std::bad_alloc();
  size_ = size;
}

void AlignedBuffer::drop_front(std::size_t n) {
  n = std::min(n, size_);
  if (n < size_) std::memmove(data_.get(), data_.get() + n, size_ - n);
  size_ -= n;
}

bool AlignedBuffer::append(ByteView bytes) {
  if (size_ + bytes.size() > capacity_ && !reserve(std::max(size_ + bytes.size(), 2 * capacity_))) return false;
  if (!bytes.empty()) std::memcpy(data_.get() + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
  return true;
}

Result<DirectFile> DirectFile::create(const std::filesystem::path& path, std::string_view what, unsigned mode) {
  constexpr int FLAGS = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
  int fd = ::open(path.c_str(), FLAGS | O_DIRECT, mode);
  const bool direct = fd >= 0;
  // Some file systems (tmpfs on older kernels, some network ones) take no O_DIRECT at all.
  if (fd < 0 && errno == EINVAL) fd = ::open(path.c_str(), FLAGS, mode);
  if (fd < 0) return io_error("create " + std::string(what));
  return DirectFile(fd, direct, std::string(what));
}

DirectFile::DirectFile(DirectFile&& other) noexcept
    : fd_(other.fd_), direct_(other.direct_), wrote_through_cache_(other.wrote_through_cache_),
      offset_(other.offset_), what_(std::move(other.what_)) {
  other.fd_ = -1;
}

DirectFile::~DirectFile() {
  if (fd_ >= 0) ::close(fd_);
}

void DirectFile::leave_direct() {
  direct_ = false;
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd_, F_SETFL, flags & ~O_DIRECT);
}

Result<void> DirectFile::write(ByteView bytes) {
  if (fd_ < 0) return AppError::io("write " + what_ + ": the file is closed");
  const std::uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    std::size_t want = std::min(left, CACHED_WRITE);
    if (direct_) {
      // Whole blocks from a block edge go straight to the disk; whatever is left goes through the cache.
      if (is_aligned(p) && offset_ % DIRECT_BLOCK == 0 && left >= DIRECT_BLOCK) want = left - left % DIRECT_BLOCK;
      else leave_direct();
    }
    if (!direct_) wrote_through_cache_ = true;
    const ssize_t n = ::write(fd_, p, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EINVAL && direct_) {  // the device wants larger blocks than ours
      leave_direct();
      continue;
    }
    if (n < 0) return io_error("write " + what_);
    if (n == 0) return AppError::io("write " + what_ + ": no space written");
    p += n;
    left -= static_cast<std::size_t>(n);
    offset_ += static_cast<std::uint64_t>(n);
  }
  return {};
}

void DirectFile::start_writeback() {
#ifdef __linux__
  if (fd_ >= 0) ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

Result<void> DirectFile::close() {
  const int fd = fd_;
  fd_ = -1;
  if (fd < 0 || ::close(fd) != 0) return io_error("close " + what_);
  return {};
}

Result<void> write_whole_file(const std::filesystem::path& path, ByteView bytes, std::string_view what) {
  auto file = DirectFile::create(path, what);
  if (!file) return file.error();
  if (auto written = file->write(bytes); !written) return written.error();
  return file->close();
}

}  // namespace orvel_depot_lib::gfile
