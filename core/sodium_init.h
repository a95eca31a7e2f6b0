// One-time libsodium initialisation, shared by every user of the library.
//
// Thread-safe: concurrent first calls initialise once.
#pragma once

namespace orvel_depot_lib {

// Initialises libsodium on first use; true when the library is usable.
bool sodium_ready();

}  // namespace orvel_depot_lib
