/*
 * Looks up single keys in the LMDB name index, each in a short read-only transaction, and decodes
 * the bytes found. A missing index, a missing table and an absent key all come out as none, so a
 * test cannot tell them apart by the result.
 */
#include "tests/support/index_reader.h"

#include <lmdb.h>

#include "app/catalog/index_db.h"

namespace orvel_depot_lib::testing {
namespace {

std::optional<Bytes> lookup(const AppContext& ctx, std::string_view table, std::string_view key) {
  const index_db::IndexDb* store = ctx.index_db.get();
  if (store == nullptr) return std::nullopt;
  MDB_txn* txn = nullptr;
  if (mdb_txn_begin(store->env(), nullptr, MDB_RDONLY, &txn) != MDB_SUCCESS) return std::nullopt;
  std::optional<Bytes> out;
  MDB_dbi dbi;
  if (mdb_dbi_open(txn, std::string(table).c_str(), 0, &dbi) == MDB_SUCCESS) {
    MDB_val k{key.size(), const_cast<char*>(key.data())};
    MDB_val v;
    if (mdb_get(txn, dbi, &k, &v) == MDB_SUCCESS) {
      const auto* p = static_cast<const std::uint8_t*>(v.mv_data);
      // LMDB returns a pointer into its memory map that holds until the transaction ends, so the
      // value is copied before the abort below.
      out = Bytes(p, p + v.mv_size);
    }
  }
  mdb_txn_abort(txn);
  return out;
}

}  // namespace

std::optional<std::pair<std::string, std::uint8_t>> index_entry_of(const AppContext& ctx, std::string_view pid,
                                                                   std::string_view name) {
  const index_db::IndexDb* store = ctx.index_db.get();
  if (store == nullptr) return std::nullopt;
  // The key builder gets the environment's own limit, since LMDB refuses longer keys.
  const auto max_key = static_cast<std::size_t>(mdb_env_get_maxkeysize(store->env()));
  auto v = lookup(ctx, index_db::FILE_NAME_MAP_ID, index_db::name_key(pid, name, max_key));
  return v ? index_db::decode_id_status(*v) : std::nullopt;
}

std::optional<std::pair<std::string, std::string>> index_name_of(const AppContext& ctx, std::string_view id) {
  auto v = lookup(ctx, index_db::FILE_ID_MAP_NAME, id);
  return v ? index_db::decode_name_pid(*v) : std::nullopt;
}

}  // namespace orvel_depot_lib::testing
