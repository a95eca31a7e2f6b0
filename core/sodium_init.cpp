#include "core/sodium_init.h"

#include <sodium.h>

namespace orvel_depot_lib {

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;  // 1 (already initialised) counts as ready too
  return ready;
}

}  // namespace orvel_depot_lib
