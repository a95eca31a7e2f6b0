// The background work of the program, started once at start-up: the task runner, then the sync loop.
// start_schedule returns at once; the work runs until the process stop signal, and stop_schedule waits
// for it to end, so none of it still runs while the process tears its static state down.
#pragma once

namespace orvel_depot_lib::schedule {

void start_schedule();

// Waits for the task runner and the sync loop to end (the process stop must have been raised).
void stop_schedule();

}  // namespace orvel_depot_lib::schedule
