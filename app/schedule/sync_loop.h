// The sync loop: for the life of the process, sleep 5 seconds, then run one sync pass to its end. It
// holds no state of its own but the pass's log memory; whether a pass can do anything (key unlocked, a
// usable configuration) is decided inside the pass, so while the key is locked the loop just wakes and
// sleeps again.
//
// The loop runs on one thread of its own and sleeps on the process stop signal, so it ends as soon as
// the program shuts down. Only one loop runs per process, and passes never overlap.
#pragma once

#include <chrono>

#include "app/catalog/context.h"

namespace orvel_depot_lib::schedule {

// Pause between the end of one pass and the start of the next.
inline constexpr auto SYNC_INTERVAL = std::chrono::seconds(5);

// Runs passes over `ctx` every SYNC_INTERVAL until the process stop signal is raised.
void sync_loop(AppContext& ctx);

// Starts sync_loop over the process-wide context on a thread of its own, once per process; later
// calls do nothing. Returns at once.
void start_sync_loop();

// Waits for the loop started by start_sync_loop, if any, to end (the process stop must be raised; a
// pass in flight ends at it too).
void join_sync_loop();

}  // namespace orvel_depot_lib::schedule
