// The queries of the first-run set-up to a sync server given directly (URL and plain keys from the
// set-up, before any sync configuration is stored): which settings rows and which store rows the
// server already holds for this user. Nothing of the reply is stored here.
//
// Blocking (one signed request through send_sync_request); keeps no state; safe from any thread.
#pragma once

#include <string_view>

#include "app/error.h"
#include "app/serial/sync_messages.h"

namespace orvel_depot_lib::sync {

// Query with one Settings row whose only field is mtime 0: every settings row the server holds.
Result<serial::SyncResultData> query_remote_settings(std::string_view url, std::string_view access_key,
                                                     std::string_view secret_key);
// Query with one StoreInfo row whose only field is mtime 0: every store row the server holds.
Result<serial::SyncResultData> query_remote_store_infos(std::string_view url, std::string_view access_key,
                                                        std::string_view secret_key);

}  // namespace orvel_depot_lib::sync
