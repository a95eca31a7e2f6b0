// AppContext: the one process-wide context of the native side, and CONTEXT, its single instance.
//
// It owns, for the life of the process, the catalog database handle, the two per-run wrapping values
// and the sealed main secret key, the six folder texts, the cached user code, the name index, the
// column nonce and the column cipher cache. Every field but `db`, `key_generation` and `column_cipher`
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
#include <string>

#include "app/catalog/index_db.h"
#include "app/catalog/set_once.h"
#include "platform/db/database.h"

namespace orvel_depot_lib {

namespace column_cipher {
class ColumnCipherCache;
}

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
};

// Reaches the process-wide context; the first access makes it (concurrent first accesses make one).
struct ContextAccess {
  AppContext& operator*() const;
  AppContext* operator->() const { return &**this; }
};

inline constexpr ContextAccess CONTEXT{};

}  // namespace orvel_depot_lib
