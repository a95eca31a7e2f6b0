// SetOnce<T>: a cell that is empty at first and keeps the first value offered to it until it is reset.
// A later offer is discarded without an error.
//
// Thread-safe: reads take no lock (one atomic load) and see either nothing or the complete value; of
// two concurrent offers exactly one is stored, the first to complete. A value stays readable for the
// life of the cell even after reset() (it is retired, not freed), so a reader never holds a dangling
// pointer.
#pragma once

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace orvel_depot_lib {

template <class T>
class SetOnce {
 public:
  SetOnce() = default;
  ~SetOnce() {
    delete cell_.load(std::memory_order_acquire);
    for (T* old : retired_) delete old;
  }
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

  // Empties the cell, so that the next offer is stored. Only the undoing of a failed first-run set-up
  // does this: nothing else ever takes a value back.
  void reset() {
    T* old = cell_.exchange(nullptr, std::memory_order_acq_rel);
    if (old == nullptr) return;
    std::lock_guard lock(retired_mutex_);
    retired_.push_back(old);
  }

 private:
  std::atomic<T*> cell_{nullptr};
  std::mutex retired_mutex_;
  std::vector<T*> retired_;
};

}  // namespace orvel_depot_lib
