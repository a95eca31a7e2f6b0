// The base settings: the settings row (name, password salt, user code) and the user settings row
// (password check value, language, cache size, installation id) that the first-run set-up writes, the
// key material it makes on the way, and the summary the interface reads at every start.
//
// The password is never stored or logged; the main key lives only in the context. Blocking (catalog
// statements, Argon2id, one sync query); the set-up itself is serialised by its command.
#pragma once

#include <string>

#include "app/catalog/context.h"
#include "app/error.h"
#include "app/serial/settings_rows.h"
#include "core/model/payload.h"

namespace orvel_depot_lib::settings {

// The summary of the base settings: setting_id empty (and everything else empty or 0) when there are
// none or they cannot be read. Never fails.
serial::SaveBaseSettingsResponse get_base_settings(AppContext& ctx);
// The same summary, but a failed read is the read's error (Db) rather than the empty answer: set-up
// must not take an unreadable catalog for one that was never set up.
Result<serial::SaveBaseSettingsResponse> read_base_settings(AppContext& ctx);

// Writes the settings and user settings rows and, with a sync URL, the sync configuration, in one
// transaction, and unlocks the context with the password. The salt and user code are those of the sync
// server's first settings row when the payload names a complete sync configuration and the server has
// one, else fresh. Errors: the sync server's; SyncResultToJsonError for a server row without a usable
// salt or user code; KeyDecryptError when the check value cannot be made; the key derivation's; Db.
// On an error nothing stays written (the caller resets the key cells). A failure to save the sync
// configuration alone is not an error: the set-up goes on without it.
Result<serial::SaveBaseSettingsResponse> create_base_settings(AppContext& ctx, const model::SetupPayload& payload);

// Removes, in one transaction, the rows create_base_settings wrote for `created`: its settings row, its
// user settings row and, when `with_sync_config`, the sync configuration. Db when that fails.
Result<void> delete_base_settings(AppContext& ctx, const serial::SaveBaseSettingsResponse& created,
                                  bool with_sync_config);

}  // namespace orvel_depot_lib::settings
