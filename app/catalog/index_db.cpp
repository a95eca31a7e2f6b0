/*
 * Keeps a two-way name index in LMDB, where a (parent id, sealed name) key leads to an entry and
 * an entry id leads back to its name and parent. A writing operation begins a WriteTxn, seals the
 * names with a cipher keyed from the context, changes both tables and commits; an early return
 * drops the transaction and with it all its changes. Move and rename share replace_name, which
 * finds the old key by sealing the old name again. open_index_db must have put a store in the
 * context first, or the writers fail with IndexDBInitFailed.
 */
#include "app/catalog/index_db.h"

#include <lmdb.h>

#include <cstring>
#include <filesystem>

#include "app/catalog/column_cipher.h"
#include "app/catalog/context.h"
#include "core/digest.h"
#include "core/encoding.h"

namespace orvel_depot_lib::index_db {
namespace {

// The index holds a few hundred bytes per entry; the map is reserved address space, not file size.
constexpr std::size_t MAP_SIZE = std::size_t{4} << 30;
// LMDB needs this limit set before the environment is opened, or named tables cannot be used. Two
// of the four places are taken by the tables here.
constexpr unsigned MAX_TABLES = 4;

AppError store_error(AppErrorKind kind, int rc) {
  return AppError(kind, ErrorSource::message(mdb_strerror(rc)));
}

// The MDB_val only borrows the caller's memory, which must outlive the LMDB call. The const_cast
// is needed because the C struct has a non-const pointer; mdb_put and mdb_del as called here do
// not write through it.
MDB_val val_of(std::string_view text) { return MDB_val{text.size(), const_cast<char*>(text.data())}; }
MDB_val val_of(const Bytes& bytes) { return MDB_val{bytes.size(), const_cast<std::uint8_t*>(bytes.data())}; }

// Writes the length lowest byte first, then the raw characters: "abc" becomes 03 00 00 00 61 62
// 63, and a length of 300 is written as 2c 01 00 00.
void put_text(Bytes& out, std::string_view text) {
  const auto n = static_cast<std::uint32_t>(text.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  out.insert(out.end(), text.begin(), text.end());
}

// Takes one text off the front of `in` and moves `in` past it; on a short or cut-off input it
// returns none and leaves `in` as it was. From 03 00 00 00 61 62 63 01 it returns "abc" and leaves
// the single byte 01.
std::optional<std::string> take_text(ByteView& in) {
  if (in.size() < 4) return std::nullopt;
  std::uint32_t n = 0;
  for (int i = 0; i < 4; ++i) n |= static_cast<std::uint32_t>(in[i]) << (8 * i);
  // Subtracting on the left is sound because the size is at least 4 here. Adding 4 to `n` instead
  // could wrap in 32 bits: 0xffffffff + 4 gives 3 and would pass the test.
  if (in.size() - 4 < n) return std::nullopt;
  std::string text(as_text(in.subspan(4, n)));
  in = in.subspan(4 + n);
  return text;
}

// Seals names for one operation. The cipher is keyed per operation, so a context that was locked again
// never seals with a key it no longer holds.
class NameSealer {
 public:
  static Result<NameSealer> make(const AppContext& ctx) {
    auto cipher = column_cipher::make_column_cipher(ctx);
    if (!cipher) return AppError(AppErrorKind::KeyDecryptError, ErrorSource::message(cipher.error()));
    return NameSealer(std::move(*cipher));
  }
  // Uses the cipher's one nonce for each name, so the same name under the same key seals to the
  // same text. Finding an old entry by its recomputed key depends on this.
  Result<std::string> seal(std::string_view name) const {
    Bytes sealed;
    if (!cipher_.key.seal_into(cipher_.nonce, as_bytes(name), sealed)) {
      return AppError(AppErrorKind::KeyDecryptError, ErrorSource::message("the name cannot be sealed"));
    }
    return hex_encode(sealed);
  }

 private:
  explicit NameSealer(column_cipher::ColumnCipher cipher) : cipher_(std::move(cipher)) {}
  column_cipher::ColumnCipher cipher_;
};

// One write transaction over both tables; abandoned unless committed.
class WriteTxn {
 public:
  static Result<WriteTxn> begin(AppContext& ctx) {
    const IndexDb* store = ctx.index_db.get();
    if (!store) return AppError(AppErrorKind::IndexDBInitFailed);
    MDB_txn* txn = nullptr;
    // Flags of 0 ask for a write transaction, so this call blocks while another writer is active.
    if (int rc = mdb_txn_begin(store->env(), nullptr, 0, &txn); rc != MDB_SUCCESS) {
      return store_error(AppErrorKind::IndexDBTransactionError, rc);
    }
    return WriteTxn(store->env(), txn);
  }
  // Leaves the source without a transaction, so that only one of the two objects aborts or commits
  // it.
  WriteTxn(WriteTxn&& other) noexcept : env_(other.env_), txn_(std::exchange(other.txn_, nullptr)) {}
  ~WriteTxn() {
    if (txn_) mdb_txn_abort(txn_);
  }

  Result<MDB_dbi> table(std::string_view name) {
    MDB_dbi dbi = 0;
    if (int rc = mdb_dbi_open(txn_, std::string(name).c_str(), MDB_CREATE, &dbi); rc != MDB_SUCCESS) {
      return store_error(AppErrorKind::IndexDBTableError, rc);
    }
    return dbi;
  }
  // With flags 0 a value already stored under the key is replaced, not refused.
  Result<void> put(MDB_dbi dbi, std::string_view key, const Bytes& value) {
    MDB_val k = val_of(key), v = val_of(value);
    if (int rc = mdb_put(txn_, dbi, &k, &v, 0); rc != MDB_SUCCESS) {
      return store_error(AppErrorKind::IndexDBStoraegError, rc);
    }
    return {};
  }
  // Removing a key that is absent is no error.
  Result<void> remove(MDB_dbi dbi, std::string_view key) {
    MDB_val k = val_of(key);
    if (int rc = mdb_del(txn_, dbi, &k, nullptr); rc != MDB_SUCCESS && rc != MDB_NOTFOUND) {
      return store_error(AppErrorKind::IndexDBStoraegError, rc);
    }
    return {};
  }
  Result<void> commit() {
    // LMDB frees the transaction whether or not the commit succeeds, so the pointer is given up
    // before the result is known; otherwise the destructor would abort freed memory.
    int rc = mdb_txn_commit(std::exchange(txn_, nullptr));
    if (rc != MDB_SUCCESS) return store_error(AppErrorKind::IndexDBCommitError, rc);
    return {};
  }
  std::size_t max_key_size() const { return static_cast<std::size_t>(mdb_env_get_maxkeysize(env_)); }

 private:
  WriteTxn(MDB_env* env, MDB_txn* txn) : env_(env), txn_(txn) {}
  MDB_env* env_;
  MDB_txn* txn_;
};

// The shared body of move and rename: drop the old name key, write the new one with status Done and
// point the id at its (name, pid).
Result<void> replace_name(AppContext& ctx, std::string_view id, std::string_view old_pid, std::string_view old_name,
                          std::string_view new_pid, std::string_view new_name) {
  // Begun before the names are sealed, so a context without a store reports IndexDBInitFailed even
  // while the key is locked.
  auto txn = WriteTxn::begin(ctx);
  if (!txn) return txn.error();
  auto sealer = NameSealer::make(ctx);
  if (!sealer) return sealer.error();
  auto sealed_old = sealer->seal(old_name);
  if (!sealed_old) return sealed_old.error();
  auto sealed_new = sealer->seal(new_name);
  if (!sealed_new) return sealed_new.error();
  auto by_id = txn->table(FILE_ID_MAP_NAME);
  if (!by_id) return by_id.error();
  auto by_name = txn->table(FILE_NAME_MAP_ID);
  if (!by_name) return by_name.error();
  const std::size_t limit = txn->max_key_size();
  // The removal must come before the write. When a rename keeps the same name, both keys are
  // equal, and the opposite order would delete the entry just written.
  if (auto r = txn->remove(*by_name, name_key(old_pid, *sealed_old, limit)); !r) return r;
  // The status becomes 1 whatever was stored before, since the old value is not read.
  if (auto r = txn->put(*by_name, name_key(new_pid, *sealed_new, limit), encode_id_status(id, 1)); !r)
    return r;
  if (auto r = txn->put(*by_id, id, encode_name_pid(*sealed_new, new_pid)); !r) return r;
  return txn->commit();
}

}  // namespace

Result<IndexDb> IndexDb::open(const std::string& path) {
  MDB_env* env = nullptr;
  if (mdb_env_create(&env) != MDB_SUCCESS) return AppError(AppErrorKind::IndexDBInitFailed);
  // The store owns the environment from here on, so the failure return below closes it too, which
  // LMDB requires even after a failed mdb_env_open.
  IndexDb store(env);
  if (mdb_env_set_maxdbs(env, MAX_TABLES) != MDB_SUCCESS || mdb_env_set_mapsize(env, MAP_SIZE) != MDB_SUCCESS ||
      mdb_env_open(env, path.c_str(), MDB_NOSUBDIR | MDB_NOTLS, 0644) != MDB_SUCCESS) {
    return AppError(AppErrorKind::IndexDBInitFailed);
  }
  return store;
}

IndexDb& IndexDb::operator=(IndexDb&& other) noexcept {
  if (this != &other) {
    if (env_) mdb_env_close(env_);
    env_ = std::exchange(other.env_, nullptr);
  }
  return *this;
}

IndexDb::~IndexDb() {
  if (env_) mdb_env_close(env_);
}

Result<void> open_index_db(AppContext& ctx, const std::string& data_dir) {
  // A second open of the same file in one process would disturb the first one's locks, so a context
  // that already holds a store refuses before opening anything.
  if (ctx.index_db.is_set()) return AppError(AppErrorKind::IndexDBInitFailed);
  auto store = IndexDb::open((std::filesystem::path(data_dir) / INDEX_FILE_NAME).string());
  if (!store) return store.error();
  // The cell can have been filled since the check above; set then refuses and the store already
  // held stays.
  if (!ctx.index_db.set(std::move(*store))) return AppError(AppErrorKind::IndexDBInitFailed);
  return {};
}

Result<void> index_add_file(AppContext& ctx, std::string pid, std::string id, std::string name, std::uint8_t status) {
  auto txn = WriteTxn::begin(ctx);
  if (!txn) return txn.error();
  auto sealed = index_name(ctx, name);
  if (!sealed) return sealed.error();
  auto by_name = txn->table(FILE_NAME_MAP_ID);
  if (!by_name) return by_name.error();
  // Stores the caller's status as given, unlike move and rename.
  if (auto r = txn->put(*by_name, name_key(pid, *sealed, txn->max_key_size()), encode_id_status(id, status));
      !r) {
    return r;
  }
  auto by_id = txn->table(FILE_ID_MAP_NAME);
  if (!by_id) return by_id.error();
  if (auto r = txn->put(*by_id, id, encode_name_pid(*sealed, pid)); !r) return r;
  return txn->commit();
}

Result<void> index_move_file(AppContext& ctx, std::string id, std::string old_pid, std::string new_pid,
                             std::string name) {
  return replace_name(ctx, id, old_pid, name, new_pid, name);
}

Result<void> index_rename_file(AppContext& ctx, std::string id, std::string pid, std::string old_name,
                               std::string new_name) {
  return replace_name(ctx, id, pid, old_name, pid, new_name);
}

Result<void> index_add_file(std::string pid, std::string id, std::string name, std::uint8_t status) {
  return index_add_file(*CONTEXT, std::move(pid), std::move(id), std::move(name), status);
}

Result<void> index_move_file(std::string id, std::string old_pid, std::string new_pid, std::string name) {
  return index_move_file(*CONTEXT, std::move(id), std::move(old_pid), std::move(new_pid), std::move(name));
}

Result<void> index_rename_file(std::string id, std::string pid, std::string old_name, std::string new_name) {
  return index_rename_file(*CONTEXT, std::move(id), std::move(pid), std::move(old_name), std::move(new_name));
}

Result<std::string> index_name(const AppContext& ctx, std::string_view name) {
  auto sealer = NameSealer::make(ctx);
  if (!sealer) return sealer.error();
  return sealer->seal(name);
}

// With a limit of 511 and a 36-character pid, a sealed name of up to 474 characters is kept whole
// (36 + 1 + 474); a longer one gives a key of 36 + 9 + 64 = 109. The hash is taken over the hex
// text, not the raw sealed bytes. As '#' is no hex digit, a hashed key cannot equal a whole one of
// the same pid.
std::string name_key(std::string_view pid, std::string_view name, std::size_t max_key_size) {
  std::string key = std::string(pid) + ":" + std::string(name);
  if (key.size() <= max_key_size) return key;
  return std::string(pid) + ":#sha256:" + hex_encode(sha256(as_bytes(name)));
}

Bytes encode_id_status(std::string_view id, std::uint8_t status) {
  Bytes out;
  // Four length bytes and one status byte: id "7f" with status 1 is stored as 02 00 00 00 37 66
  // 01.
  out.reserve(id.size() + 5);
  put_text(out, id);
  out.push_back(status);
  return out;
}

Bytes encode_name_pid(std::string_view name, std::string_view pid) {
  Bytes out;
  out.reserve(name.size() + pid.size() + 8);
  put_text(out, name);
  put_text(out, pid);
  return out;
}

std::optional<std::pair<std::string, std::uint8_t>> decode_id_status(ByteView stored) {
  auto id = take_text(stored);
  // Exactly the status byte must be left after the id; a missing or extra byte makes the whole
  // value unreadable.
  if (!id || stored.size() != 1) return std::nullopt;
  return std::pair{std::move(*id), stored[0]};
}

std::optional<std::pair<std::string, std::string>> decode_name_pid(ByteView stored) {
  auto name = take_text(stored);
  if (!name) return std::nullopt;
  auto pid = take_text(stored);
  // Both texts must use up the input, so trailing bytes are refused as well.
  if (!pid || !stored.empty()) return std::nullopt;
  return std::pair{std::move(*name), std::move(*pid)};
}

std::string init_index_database_error_text(const AppError& error) {
  return "init index database error: " + std::string(error.key());
}

}  // namespace orvel_depot_lib::index_db
