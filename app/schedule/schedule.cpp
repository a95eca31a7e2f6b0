#include "app/schedule/schedule.h"

#include "app/schedule/sync_loop.h"

namespace orvel_depot_lib::schedule {

void start_schedule() { start_sync_loop(); }

}  // namespace orvel_depot_lib::schedule
