// The interface commands of the settings and the stores: first-run set-up, the password check, the base
// settings and the store list, additions and changes. Each answers with the result envelope and never
// fails outside it; spans and log records name no password and no key.
//
// Blocking; each runs in the task of its call. app_setup runs one at a time in the process, and each call
// ends within its deadline (ORVEL_DEPOT_SETUP_DEADLINE seconds, default 120), its wait for an earlier
// call included (error.reqwest when that wait used it up); the others may run at once.
#pragma once

#include "app/command_args.h"
#include "app/catalog/context.h"
#include "app/response.h"

namespace orvel_depot_lib::settings {

// True while the key-gated commands must be refused: the main key is locked, or a first-run set-up holds
// a key it may still take back (until it has succeeded, nothing may be sealed under that key).
bool is_key_withheld(const AppContext& ctx);

// First-run set-up: base settings, key material, the verified store. A failure removes every row it
// wrote and locks the context again, so that a retry starts clean. A failed read of the base settings
// ends it before anything is written.
ResponseResult app_setup(AppContext& ctx, const AppSetupArgs& args);
// Checks the password and unlocks the context: data true, or the failure's message key.
ResponseResult validate_password(AppContext& ctx, const PasswordArgs& args);
// The base settings summary (empty setting_id before set-up).
ResponseResult query_base_settings(AppContext& ctx);
// Stores the language in the user settings row when the base settings row `settingId` exists.
ResponseResult modify_base_settings(AppContext& ctx, const ModifyBaseSettingsArgs& args);
// The stores with masked keys.
ResponseResult query_store(AppContext& ctx);
// Adds a store after the store check accepted it: data is its id.
ResponseResult add_store_info(AppContext& ctx, const StoreInfoArgs& args);
// Changes a store; new keys, or the stored keys for a changed endpoint, bucket or region, must pass the
// store check first (a refusal saves nothing): data "OK".
ResponseResult modify_store_info(AppContext& ctx, const ModifyStoreInfoArgs& args);

}  // namespace orvel_depot_lib::settings
