#include "app/context.h"

namespace orvel_depot_lib {

// Nothing unlocks the key yet: the password commands are not built.
bool is_main_secret_key_missing() { return true; }

}  // namespace orvel_depot_lib
