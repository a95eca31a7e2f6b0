// The sync configuration: its one row in sync_config (URL in plain, both keys sealed under the row's
// nonce), written by the first-run set-up and read, keys opened, by the sync transport for every
// request. Nothing is cached and nothing here logs; the plain keys live only in the returned value.
//
// Thread-safe as the catalog handle and the context cells are.
#pragma once

#include <string_view>

#include "app/catalog/context.h"
#include "app/error.h"
#include "app/serial/settings_rows.h"
#include "platform/db/executor.h"

namespace orvel_depot_lib::settings {

// The configuration with both keys in plain text and the row's url and nonce unchanged. Db when the read
// fails, SyncConfigNotExistsError without a row, the main key's error while locked, KeyDecryptError when
// the row is incomplete or a key does not open.
Result<serial::SyncConfig> get_sync_config(AppContext& ctx);

// Replaces the configuration with `url` and the two keys sealed under a fresh nonce, on `ex` (the
// set-up's transaction). Sealing fails as seal_credentials does (nothing written then); the removal of
// the old rows and the insert fail with Db.
Result<void> save_sync_config(const AppContext& ctx, db::Executor& ex, std::string_view url,
                              std::string_view access_key, std::string_view secret_key);

}  // namespace orvel_depot_lib::settings
