// The kept connections of the HTTP client: curl handles, each holding the connections it opened, lent
// to one exchange at a time and given back afterwards, one pool per origin (scheme, host and port).
//
// An exchange borrows the handle its origin's pool gave back last (the one whose connection is warmest),
// or a new one when every handle of the origin is lent out; so exchanges of any thread, across chunks and
// across files, reuse the connections earlier exchanges left open, and as many connections to one store
// stay open as exchanges ran at once. Handles beyond a few per origin, and beyond a bound in all, are
// closed when given back, oldest first. A connection the server has closed is found out by curl when the
// handle is next used.
//
// A handle goes back reset, so it carries no option (and no pointer into an exchange) from one exchange
// to the next; its connections, TLS sessions and resolved names stay. Thread-safe.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

typedef void CURL;

namespace orvel_depot_lib::http {

class HandlePool {
 public:
  // Idle handles kept per origin and in all: above the exchanges that run at once against one store.
  static constexpr std::size_t MAX_IDLE_PER_ORIGIN = 16;
  static constexpr std::size_t MAX_IDLE = 32;

  // One handle lent to the calling exchange until the lease ends: then reset and given back to its
  // origin's pool, or, for a handle of its own (`pooled` false), closed with its connections.
  class Lease {
   public:
    Lease(HandlePool* pool, std::string origin, CURL* handle) : pool_(pool), origin_(std::move(origin)), handle_(handle) {}
    ~Lease();
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    CURL* get() const { return handle_; }

   private:
    HandlePool* pool_;  // null for a handle of its own
    std::string origin_;
    CURL* handle_;
  };

  HandlePool() = default;
  ~HandlePool();
  HandlePool(const HandlePool&) = delete;
  HandlePool& operator=(const HandlePool&) = delete;

  // A handle for an exchange with `origin`: from the pool when `pooled`, else a new one that no other
  // exchange shares before or after. Null when curl cannot make one.
  Lease borrow(const std::string& origin, bool pooled);

 private:
  struct Idle {
    std::string origin;
    CURL* handle;
  };
  void give_back(std::string origin, CURL* handle);

  std::mutex mutex_;
  std::vector<Idle> idle_;  // the most recently given back last
};

// The pool every exchange of the process uses; never destroyed, so exchanges still running at exit
// do not reach a destroyed pool.
HandlePool& handle_pool();

}  // namespace orvel_depot_lib::http
