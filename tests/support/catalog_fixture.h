// TestCatalog: a complete catalog in a fresh temporary data folder — an AppContext of its own whose
// init_context has run (tables, indexes, the column cipher) — for tests that need real statements on
// the real schema. unlock() plays the part of the password check: it derives and seals the main key
// and sets the column nonce, as unlocking does. One per test; the context is shared with its threads
// as the program's context would be.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "app/catalog/context.h"
#include "tests/support/temp_dir.h"

namespace orvel_depot_lib::testing {

// A settings-row nonce: 16 bytes as 22 characters of unpadded base64.
inline constexpr std::string_view TEST_COLUMN_NONCE = "AAECAwQFBgcICQoLDA0ODw";

class TestCatalog {
 public:
  // Makes the folder; start() runs init_context (the constructor does when `start_now`).
  explicit TestCatalog(bool start_now = true);

  // init_context on the folder; its failure text, or empty on success.
  std::string start();
  // A new, locked context over the same folder, as the next start of the program makes it (init_context
  // has run on it); null when that fails.
  std::unique_ptr<AppContext> reopen() const;
  // Unlocks the main key with `password` and the test nonce.
  void unlock(const std::string& password = "correct horse");

  AppContext& ctx() { return *ctx_; }
  const TempDir& dir() const { return dir_; }
  std::string data_dir() const { return dir_.file("data"); }
  // The local data folder and the cache folder (which holds "upload" and "download") of the context.
  std::filesystem::path local_data_dir() const { return dir_.path() / "local"; }
  std::filesystem::path cache_dir() const { return dir_.path() / "cache"; }

 private:
  TempDir dir_;
  std::unique_ptr<AppContext> ctx_;
};

}  // namespace orvel_depot_lib::testing
