/*
 * Lends out curl handles and keeps returned ones in one list ordered by return, warmest last.
 * Borrowing takes a pooled handle off the list and the end of its lease puts it back, so no two
 * leases share one. The mutex guards just the list; handles are made and closed outside it.
 */
#include "platform/http/handle_pool.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

namespace orvel_depot_lib::http {
namespace {

CURL* new_handle() {
  static std::once_flag global_init;
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  return curl_easy_init();
}

}  // namespace

HandlePool::Lease::~Lease() {
  // A null handle must not reach the list, or a later borrow would lend it.
  if (handle_ == nullptr) return;
  if (pool_ == nullptr) {
    curl_easy_cleanup(handle_);
    return;
  }
  curl_easy_reset(handle_);
  pool_->give_back(std::move(origin_), handle_);
}

HandlePool::~HandlePool() {
  for (const Idle& idle : idle_) curl_easy_cleanup(idle.handle);
}

HandlePool::Lease HandlePool::borrow(const std::string& origin, bool pooled) {
  if (!pooled) return Lease(nullptr, origin, new_handle());
  {
    std::lock_guard lock(mutex_);
    const auto warmest = std::find_if(idle_.rbegin(), idle_.rend(), [&](const Idle& i) { return i.origin == origin; });
    if (warmest != idle_.rend()) {
      CURL* handle = warmest->handle;
      // base() points one past the element, hence the step: with idle origins A, B, A, a search
      // for A finds and erases index 2.
      idle_.erase(std::next(warmest).base());
      return Lease(this, origin, handle);
    }
  }
  return Lease(this, origin, new_handle());
}

void HandlePool::give_back(std::string origin, CURL* handle) {
  std::vector<CURL*> closing;
  {
    std::lock_guard lock(mutex_);
    const std::size_t same_origin =
        static_cast<std::size_t>(std::count_if(idle_.begin(), idle_.end(), [&](const Idle& i) { return i.origin == origin; }));
    // One eviction keeps both bounds: with 16 of this origin among 32, dropping one leaves 31
    // before the push.
    if (same_origin >= MAX_IDLE_PER_ORIGIN) {
      const auto coldest = std::find_if(idle_.begin(), idle_.end(), [&](const Idle& i) { return i.origin == origin; });
      closing.push_back(coldest->handle);
      idle_.erase(coldest);
    } else if (idle_.size() >= MAX_IDLE) {
      closing.push_back(idle_.front().handle);
      idle_.erase(idle_.begin());
    }
    idle_.push_back({std::move(origin), handle});
  }
  // Closing a handle may end TLS sessions on its connections: not under the lock.
  for (CURL* h : closing) curl_easy_cleanup(h);
}

HandlePool& handle_pool() {
  static HandlePool* pool = new HandlePool;
  return *pool;
}

}  // namespace orvel_depot_lib::http
