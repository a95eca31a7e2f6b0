// The sync pass: mirrors the seven synchronised tables to the sync server, one table after the other in
// the fixed order file_info, file_meta, file_star, playlist, file_tag (pulled and pushed), settings,
// store_info (pushed only).
//
// While the main key is locked a pass ends at once, reading and sending nothing. Without a usable sync
// configuration (sync is optional) it ends after logging "get sync service url error " with the
// error's debug form, once per change of that state, not on every pass: a missing configuration at
// info level, an unusable one at error level. A stop of the process ends the pass before its next step.
// A pass never reports an error: the steps log their own failures and the next pass is the retry.
//
// Passes never overlap, whoever runs them: a pass waits for the one running to end. Blocking; run it on
// a thread of its own. What a pass keeps for the next is only its SyncPassLog.
#pragma once

#include <optional>
#include <string>

#include "app/catalog/context.h"
#include "app/error.h"

namespace orvel_depot_lib::sync {

// The configuration trouble last reported, so that the same one is not logged again on every pass.
struct SyncPassLog {
  std::optional<std::string> reported;
};

// One sync pass over `ctx`'s catalog. Always succeeds.
Result<void> sync_data(AppContext& ctx, SyncPassLog& pass_log);

}  // namespace orvel_depot_lib::sync
