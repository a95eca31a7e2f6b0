// AppContext: the one process-wide context of the native side, and CONTEXT, its single instance.
//
// It owns, for the life of the process, the catalog database handle, the two per-run wrapping values
// and the sealed main secret key, the six folder texts, the cached user code, the name index, the
// column nonce, the column cipher cache and the name order cache. Every field but `db`, `key_generation`,
// `column_cipher` and `name_order`
// is a set-once cell (SetOnce): empty at first, filled once at a fixed moment of start-up or unlock,
// never cleared (but the key cells by key custody, see key_generation). The handle `db` starts
// unconnected, with its readiness gate closed and the statement log (trace level) as its one
// interceptor.
//
// Thread-safe: cells are read without a lock from any thread; the database handle and the name index
// are safe for concurrent use by their own layers. Separate AppContext objects (tests) share nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "app/catalog/index_db.h"
#include "app/catalog/set_once.h"
#include "platform/db/database.h"

namespace orvel_depot_lib {

namespace column_cipher {
class ColumnCipherCache;
}
namespace name_order {
class SnapshotCache;
}
// One long-lived service that runs over a context (its workers read the context's fields), made by its
// own module on first use. Releasing it stops the service; a later use makes a fresh one. Thread-safe.
class ContextService {
 public:
  struct Base {
    virtual ~Base() = default;
  };

  // The service, made by `make()` (a std::unique_ptr<T>) when there is none.
  template <class T, class Make>
  T& get_or_make(Make&& make) {
    std::lock_guard lock(mutex_);
    if (!service_) service_ = make();
    return static_cast<T&>(*service_);
  }

  // Runs `fn(service)` when the service exists, without making one.
  template <class T, class Fn>
  void if_present(Fn&& fn) {
    std::lock_guard lock(mutex_);
    if (service_) fn(static_cast<T&>(*service_));
  }

  // Stops and releases the service, if any, and waits for that to end.
  void reset() {
    std::unique_ptr<Base> gone;
    {
      std::lock_guard lock(mutex_);
      gone = std::move(service_);
    }
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<Base> service_;
};

class AppContext {
 public:
  AppContext();
  ~AppContext();
  AppContext(const AppContext&) = delete;
  AppContext& operator=(const AppContext&) = delete;

  db::Database db;
  SetOnce<std::string> nonce_hex;         // 12 random bytes, lowercase hex, new every run
  SetOnce<std::string> key_material_hex;  // 16 random bytes, lowercase hex, new every run
  SetOnce<std::string> main_secret_key;   // the sealed main key, 96 lowercase hex characters
  SetOnce<std::string> local_data_dir;
  SetOnce<std::string> user_code;
  SetOnce<std::string> download_dir;
  SetOnce<std::string> data_dir;
  SetOnce<std::string> config_dir;
  SetOnce<std::string> cache_dir;
  SetOnce<std::string> log_dir;
  SetOnce<index_db::IndexDb> index_db;
  SetOnce<std::string> column_nonce;  // the settings row's nonce text, set right after the main key
  // Counts the changes of the key cells (key custody raises it): whatever is cached from them is good
  // only while this stays as it was when the cache was made.
  std::atomic<std::uint64_t> key_generation{0};
  // The column cipher keyed from the cells above and the names it opened, shared by the interceptor and
  // the opened-name function (column_cipher.h); key custody wipes it when it resets the key cells.
  const std::unique_ptr<const column_cipher::ColumnCipherCache> column_cipher;
  // The finished entries with their opened names, read once per unlock and catalog change for the name
  // orders and the name search (name_order.h); wiped with the column cipher.
  const std::unique_ptr<const name_order::SnapshotCache> name_order;
  // The download workers. The destructor stops them first, while every field they read is still whole.
  ContextService download_workers;
};

// Reaches the process-wide context; the first access makes it (concurrent first accesses make one).
struct ContextAccess {
  AppContext& operator*() const;
  AppContext* operator->() const { return &**this; }
};

inline constexpr ContextAccess CONTEXT{};

}  // namespace orvel_depot_lib
