// Placeholder until the application context lands: the key state that need_password reports.
#pragma once

namespace orvel_depot_lib {

// True while the main secret key has not been unlocked by the password.
bool is_main_secret_key_missing();

}  // namespace orvel_depot_lib
