// LargeArray: a fixed-size array of plain records for large, short-lived work (the sort keys of a whole
// catalog) on memory of its own (core/large_memory.h): a million 32-byte keys fault in 16 pages of
// 2 MiB instead of 8,192 of 4 KiB where huge pages are offered. The records are left unset.
//
// Not thread-safe as an object; distinct elements may be written from several threads at once.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

#include "core/large_memory.h"

namespace orvel_depot_lib::memory {

template <class T>
class LargeArray {
  static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>);

 public:
  LargeArray() = default;
  // Throws std::bad_alloc when the memory cannot be had, as a vector of that size would.
  explicit LargeArray(std::size_t size) : size_(size) {
    if (size == 0) return;
    data_ = static_cast<T*>(large_memory::map(size * sizeof(T)));
    if (!data_) throw std::bad_alloc();
  }
  ~LargeArray() { release(); }
  LargeArray(LargeArray&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  LargeArray& operator=(LargeArray&& other) noexcept {
    if (this != &other) {
      release();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  LargeArray(const LargeArray&) = delete;
  LargeArray& operator=(const LargeArray&) = delete;

  T* get() const { return data_; }
  std::size_t size() const { return size_; }
  T& operator[](std::size_t i) const { return data_[i]; }
  void swap(LargeArray& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
  }

 private:
  void release() {
    if (data_) large_memory::unmap(data_, size_ * sizeof(T));
    data_ = nullptr;
    size_ = 0;
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace orvel_depot_lib::memory
