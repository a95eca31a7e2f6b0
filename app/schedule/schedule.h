// The background work of the program, started once at start-up: the task runner, then the sync loop.
// Returns at once; the work runs for the life of the process and ends at the process stop signal.
#pragma once

namespace orvel_depot_lib::schedule {

void start_schedule();

}  // namespace orvel_depot_lib::schedule
