/*
 * Turns plain sync keys into a sealed table row and back; the nonce produced by sealing is stored
 * beside the keys because opening them needs it.
 */
#include "app/settings/sync_config.h"

#include "app/settings/credentials.h"
#include "app/settings/tables/sync_config_table.h"

namespace orvel_depot_lib::settings {

Result<serial::SyncConfig> get_sync_config(AppContext& ctx) {
  auto rows = SyncConfigTable::select_sync_config(ctx.db);
  if (!rows) return rows.error();
  if (rows->empty()) return AppError(AppErrorKind::SyncConfigNotExistsError);
  const serial::SyncConfig& row = rows->front();
  // Each field is optional, so all four are checked before the dereferences below; a row with a
  // url but no nonce, for example, ends here.
  if (!row.url || !row.nonce || !row.access_key || !row.secret_key) {
    return AppError(AppErrorKind::KeyDecryptError, ErrorSource::message("the sync configuration is incomplete"));
  }
  auto keys = open_credentials(ctx, *row.nonce, *row.access_key, *row.secret_key);
  if (!keys) return keys.error();
  serial::SyncConfig plain;
  plain.url = *row.url;
  plain.access_key = std::move(keys->access_key);
  plain.secret_key = std::move(keys->secret_key);
  plain.nonce = *row.nonce;
  return plain;
}

Result<void> save_sync_config(const AppContext& ctx, db::Executor& ex, std::string_view url,
                              std::string_view access_key, std::string_view secret_key) {
  auto sealed = seal_credentials(ctx, access_key, secret_key);
  if (!sealed) return sealed.error();
  serial::SyncConfig row;
  row.url = std::string(url);
  row.access_key = std::move(sealed->access_key);
  row.secret_key = std::move(sealed->secret_key);
  row.nonce = std::move(sealed->nonce);
  // Deleting first keeps the table at one row, since the select takes a single row without any
  // ordering. If the insert then fails, the old row comes back only when the caller rolls back.
  if (auto removed = SyncConfigTable::delete_all_sync_config(ex); !removed) return removed.error();
  if (auto inserted = SyncConfigTable::insert(ex, row); !inserted) return inserted.error();
  return {};
}

}  // namespace orvel_depot_lib::settings
