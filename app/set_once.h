// SetOnce<T>: a cell that is empty at first and keeps the first value offered to it for the rest of
// its life. A later offer is discarded without an error; nothing clears the cell.
//
// Thread-safe: reads take no lock (one atomic load) and see either nothing or the complete value; of
// two concurrent offers exactly one is stored, the first to complete.
#pragma once

#include <atomic>
#include <utility>

namespace orvel_depot_lib {

template <class T>
class SetOnce {
 public:
  SetOnce() = default;
  ~SetOnce() { delete cell_.load(std::memory_order_acquire); }
  SetOnce(const SetOnce&) = delete;
  SetOnce& operator=(const SetOnce&) = delete;

  // Offers a value; true when it was stored, false when the cell already held one (the offer is dropped).
  bool set(T value) {
    T* fresh = new T(std::move(value));
    T* empty = nullptr;
    if (cell_.compare_exchange_strong(empty, fresh, std::memory_order_acq_rel)) return true;
    delete fresh;
    return false;
  }
  // The stored value, or null while the cell is empty. The value lives as long as the cell.
  const T* get() const { return cell_.load(std::memory_order_acquire); }
  T* get() { return cell_.load(std::memory_order_acquire); }
  bool is_set() const { return get() != nullptr; }

 private:
  std::atomic<T*> cell_{nullptr};
};

}  // namespace orvel_depot_lib
