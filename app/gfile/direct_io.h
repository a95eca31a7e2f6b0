// Large sequential files written and read past the page cache: the chunk files of uploads and downloads
// and the destination of a download.
//
// A buffered write of a whole download costs the program about as much CPU as its decryption (the
// kernel copies every byte into cache pages and builds their block mappings), and leaves a gigabyte of
// dirty pages behind. DirectFile writes whole 4 KiB blocks from aligned memory with O_DIRECT instead,
// and falls back to ordinary writes where that is not possible: a file system that refuses O_DIRECT, a
// write that does not start and end on a block edge (the file's tail), memory that is not aligned. Either
// way the bytes in the file are the same.
//
// AlignedBuffer is memory suited to that direct I/O. Neither class is synchronised: one owner at a time.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>

#include "app/error.h"
#include "core/bytes.h"

namespace orvel_depot_lib::gfile {

// Alignment of the memory, file offsets and lengths of direct I/O.
inline constexpr std::size_t DIRECT_BLOCK = 4096;

// A growable byte buffer whose memory starts on a DIRECT_BLOCK edge.
class AlignedBuffer {
 public:
  AlignedBuffer() = default;
  std::uint8_t* data() { return data_.get(); }
  const std::uint8_t* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  ByteView view() const { return {data_.get(), size_}; }
  std::span<std::uint8_t> span() { return {data_.get(), size_}; }
  void clear() { size_ = 0; }
  // Makes room for at least `capacity` bytes, keeping the contents; false when memory runs out.
  bool reserve(std::size_t capacity);
  // Appends `bytes`, growing the buffer as needed; false when memory runs out.
  bool append(ByteView bytes);
  // Marks `n` more bytes, written by the caller into the reserved room, as contents.
  void grow_by(std::size_t n) { size_ += n; }
  // Drops the first `n` bytes of the contents (at most its size), moving the rest to the front.
  void drop_front(std::size_t n);
  // Makes the size `size`, keeping the contents up to it; std::bad_alloc when memory runs out. A buffer
  // that shrinks keeps its memory, so a buffer reused for every chunk of a file allocates once.
  void resize(std::size_t size);

 private:
  struct Free {
    void operator()(std::uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<std::uint8_t, Free> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// A file opened for writing from its start, created or emptied.
class DirectFile {
 public:
  // IOError naming `what` when the file cannot be created; `mode` as for open(2), before the umask.
  static Result<DirectFile> create(const std::filesystem::path& path, std::string_view what, unsigned mode = 0666);
  DirectFile(DirectFile&& other) noexcept;
  DirectFile& operator=(DirectFile&& other) = delete;
  ~DirectFile();

  // Appends `bytes`; IOError naming the file's purpose when the write fails.
  Result<void> write(ByteView bytes);
  // Closes the file, reporting a failure close reports; later writes fail.
  Result<void> close();
  // Whether some of the bytes written went through the page cache (the tail, or all of them where the
  // file system refuses direct I/O).
  bool wrote_through_cache() const { return wrote_through_cache_; }
  // Starts writing out the cached pages now, without waiting for them (Linux; elsewhere nothing).
  void start_writeback();

 private:
  DirectFile(int fd, bool direct, std::string what) : fd_(fd), direct_(direct), what_(std::move(what)) {}
  void leave_direct();

  int fd_ = -1;
  bool direct_ = false;
  bool wrote_through_cache_ = false;
  std::uint64_t offset_ = 0;
  std::string what_;
};

// Writes `bytes` as the whole contents of a new (or emptied) file at `path`.
Result<void> write_whole_file(const std::filesystem::path& path, ByteView bytes, std::string_view what);

}  // namespace orvel_depot_lib::gfile
