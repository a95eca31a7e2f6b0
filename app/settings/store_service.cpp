/*
 * Checks a store against the real service, inserts its row, lists the rows and changes one.
 * Inserting and updating do not run the check themselves: the commands call verify_store first and
 * write only once it has returned true, except where an update keeps both the stored keys and
 * their target. Plain keys pass through seal_credentials on their way into a row, and
 * StoreInfoTable does the reading and writing in ctx.db.
 */
#include "app/settings/store_service.h"

#include "app/gfile/local_dirs.h"
#include "app/gfile/object_storage/store_check.h"
#include "app/gfile/tables/row_clock.h"
#include "app/catalog/key_custody.h"
#include "app/settings/credentials.h"
#include "app/settings/tables/store_info_table.h"
#include "app/sync/setup_query.h"
#include "core/ulid.h"

namespace orvel_depot_lib::settings {
namespace {

// A null setup, as add_store_info passes, or a single empty value among the three means that no
// server is asked.
bool has_complete_sync(const model::SetupPayload* setup) {
  return setup != nullptr && !setup->sync_url.empty() && !setup->sync_access_key.empty() &&
         !setup->sync_secret_key.empty();
}

// The id of a new store: the sync server's first store when the set-up names a server that has one.
Result<std::string> settle_store_id(const model::SetupPayload* setup, std::uint64_t now) {
  if (has_complete_sync(setup)) {
    auto reply = sync::query_remote_store_infos(setup->sync_url, setup->sync_access_key, setup->sync_secret_key);
    if (!reply) return reply.error();
    // get_if yields null when the reply holds another alternative; that case gets a new id instead
    // of an error, just as an empty list does.
    const auto* stores = std::get_if<std::vector<serial::StoreInfo>>(&*reply);
    // A first row without an id counts as no row.
    if (stores != nullptr && !stores->empty() && stores->front().id && !stores->front().id->empty()) {
      return *stores->front().id;
    }
  }
  return new_ulid(now);
}

}  // namespace

Result<bool> verify_store(AppContext& ctx, const model::StoreInfoPayload& store) {
  auto upload_dir = gfile::get_upload_dir(ctx);
  if (!upload_dir) return upload_dir.error();
  // The credentials under test exist only in memory; a locked process must not reach the store at all.
  if (auto key = get_main_secret_key(ctx); !key) return key.error();
  // The keys go in as the payload has them, so they must be plain: stored_keys_refusal opens the
  // stored pair before it calls this.
  const gfile::StoreAccess access{store.access_key, store.secret_key, store.region, store.bucket_name,
                                  store.endpoint};
  const gfile::ObjectKeys keys = object_keys_of(ctx);
  return gfile::verify_store(access, keys, *upload_dir, [](std::string_view, std::size_t) {});
}

Result<std::string> insert_store_info(AppContext& ctx, const model::SetupPayload* setup,
                                      const model::StoreInfoPayload& store) {
  auto now = gfile::now_millis();
  if (!now) return now.error();
  auto id = settle_store_id(setup, *now);
  if (!id) return id.error();
  auto sealed = seal_credentials(ctx, store.access_key, store.secret_key);
  if (!sealed) return sealed.error();
  // The nonce comes after the two keys here, whereas SealedCredentials holds it first.
  auto row = new_store_info_row(*id, store.store_type, store.name, std::move(sealed->access_key),
                                std::move(sealed->secret_key), std::move(sealed->nonce), store.region,
                                store.bucket_name, store.endpoint);
  if (!row) return row.error();
  // The database's own text stays inside: the interface is told only that the store was not saved.
  if (!StoreInfoTable::insert(ctx.db, *row)) return AppError(AppErrorKind::SaveStoreInfoDBError);
  return std::move(*id);
}

Result<std::vector<serial::StoreInfoResponse>> query_store_info(AppContext& ctx) {
  auto rows = StoreInfoTable::select_all_store_info(ctx.db);
  if (!rows) return rows.error();
  std::vector<serial::StoreInfoResponse> list;
  for (const serial::StoreInfo& row : *rows) {
    if (auto item = serial::to_store_info_response(row)) list.push_back(std::move(*item));
  }
  // Tests the built list, not the rows: a table whose rows were all left out answers like an empty
  // one.
  if (list.empty()) return AppError(AppErrorKind::StoreNotExistsError);
  return list;
}

Result<void> update_store_info(AppContext& ctx, std::string_view id, const model::StoreInfoPayload& store) {
  auto found = StoreInfoTable::select_store_info_by_id(ctx.db, id);
  if (!found) return found.error();
  if (!*found) return {};
  // Starting from the stored row keeps its id and, when the keys are masked, the sealed pair with
  // its nonce.
  serial::StoreInfo row = std::move(**found);
  const bool access_masked = is_masked_key(store.access_key);
  // A masked access key with a newly typed secret key gives true != false and is refused; past
  // this line access_masked speaks for both keys.
  if (access_masked != is_masked_key(store.secret_key)) return AppError(AppErrorKind::StoreInfoInvalid);
  if (!access_masked) {
    auto sealed = seal_credentials(ctx, store.access_key, store.secret_key);
    if (!sealed) return sealed.error();
    row.access_key = std::move(sealed->access_key);
    row.secret_key = std::move(sealed->secret_key);
    // The nonce has to change along with the keys, since the new ciphertexts open only under the
    // one that sealed them.
    row.nonce = std::move(sealed->nonce);
  }
  // A clock failure ends the call while only the local copy has changed.
  auto now = gfile::now_millis();
  if (!now) return now.error();
  row.type_id = store.store_type;
  row.name = store.name;
  row.region = store.region;
  row.bucket_name = store.bucket_name;
  row.endpoint = store.endpoint;
  row.mtime = *now;
  if (auto updated = StoreInfoTable::update_by_column(ctx.db, row, "id"); !updated) return updated.error();
  return {};
}

}  // namespace orvel_depot_lib::settings
