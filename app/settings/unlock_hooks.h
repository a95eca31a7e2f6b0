// Unlock hooks: work that waits for the main key, run once when the password first unlocks it in this
// process (transfers left unfinished by an earlier run are queued again this way).
//
// Hooks are added while the program is wired up, before the first command; they run on the thread of
// the unlocking call, in the order added. Thread-safe: concurrent unlocks run the hooks once.
#pragma once

#include <functional>

#include "app/catalog/context.h"

namespace orvel_depot_lib::settings {

using UnlockHook = std::function<void(AppContext&)>;

// Adds a hook for the first unlock.
void add_unlock_hook(UnlockHook hook);

// Runs every hook, the first time it is called in the process; later calls do nothing.
void run_unlock_hooks(AppContext& ctx);

}  // namespace orvel_depot_lib::settings
