// The name index: an LMDB store in one file, "index.db" in the data folder, with two tables that mirror
// the names the program gives catalog entries:
//   file_name_map_id: "<parent id>:<name>" → (entry id, status)
//   file_id_map_name: entry id → (name, parent id)
// A name is never stored in clear: it is kept as the column cipher seals it in the catalog, in lowercase
// hex (index_name), so equal names still meet under one key. The operations fail with KeyDecryptError,
// storing nothing, while the main key is locked. A name key longer than the store's key limit is kept as
// "<parent id>:#sha256:<hex of the SHA-256 of the sealed name>" instead, so every valid name can be
// indexed. Each writing operation is one write transaction: all of its changes are stored or none.
//
// Thread-safe: the store admits one write transaction at a time; other writers wait for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/error.h"
#include "core/bytes.h"

struct MDB_env;

namespace orvel_depot_lib {
class AppContext;
}

namespace orvel_depot_lib::index_db {

inline constexpr std::string_view INDEX_FILE_NAME = "index.db";
inline constexpr std::string_view FILE_NAME_MAP_ID = "file_name_map_id";
inline constexpr std::string_view FILE_ID_MAP_NAME = "file_id_map_name";

// An open store; move-only; closed when destroyed.
class IndexDb {
 public:
  // Opens, or creates empty, the store file at `path`; any failure is IndexDBInitFailed.
  static Result<IndexDb> open(const std::string& path);
  IndexDb(IndexDb&& other) noexcept : env_(std::exchange(other.env_, nullptr)) {}
  IndexDb& operator=(IndexDb&& other) noexcept;
  ~IndexDb();

  MDB_env* env() const { return env_; }

 private:
  explicit IndexDb(MDB_env* env) : env_(env) {}
  MDB_env* env_ = nullptr;
};

// Opens "index.db" in `data_dir` and keeps it in the context; IndexDBInitFailed when it cannot be
// opened or the context already holds a store (which stays in use).
Result<void> open_index_db(AppContext& ctx, const std::string& data_dir);

// Records a newly created entry.
Result<void> index_add_file(AppContext& ctx, std::string pid, std::string id, std::string name, std::uint8_t status);
// Records that entry `id` moved from `old_pid` to `new_pid` under an unchanged name.
Result<void> index_move_file(AppContext& ctx, std::string id, std::string old_pid, std::string new_pid,
                             std::string name);
// Records that entry `id` in folder `pid` now bears `new_name`.
Result<void> index_rename_file(AppContext& ctx, std::string id, std::string pid, std::string old_name,
                               std::string new_name);

// The same three on the process-wide context.
Result<void> index_add_file(std::string pid, std::string id, std::string name, std::uint8_t status);
Result<void> index_move_file(std::string id, std::string old_pid, std::string new_pid, std::string name);
Result<void> index_rename_file(std::string id, std::string pid, std::string old_name, std::string new_name);

// The form `name` takes in the index: the lowercase hex of the name sealed by the context's column
// cipher. KeyDecryptError while locked.
Result<std::string> index_name(const AppContext& ctx, std::string_view name);
// The key of (pid, name) in file_name_map_id for a store whose key limit is `max_key_size`; `name` is in
// the index's form.
std::string name_key(std::string_view pid, std::string_view name, std::size_t max_key_size);
// Stored forms of the two value pairs (a 32-bit little-endian length before each text) and their reading.
Bytes encode_id_status(std::string_view id, std::uint8_t status);
Bytes encode_name_pid(std::string_view name, std::string_view pid);
std::optional<std::pair<std::string, std::uint8_t>> decode_id_status(ByteView stored);
std::optional<std::pair<std::string, std::string>> decode_name_pid(ByteView stored);

// The standard-error line of a start-up that could not open the index: "init index database error: "
// followed by the error's message key.
std::string init_index_database_error_text(const AppError& error);

}  // namespace orvel_depot_lib::index_db
