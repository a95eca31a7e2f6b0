// The wiring of the command bodies that exist into the dispatcher. A command without a body is not
// registered, so a call of it is answered as an unknown command.
#pragma once

#include "app/dispatcher.h"

namespace orvel_depot_lib {

void register_commands(Dispatcher& dispatcher);

}  // namespace orvel_depot_lib
