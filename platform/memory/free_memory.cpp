/*
 * Trims glibc's heap, the 0 keeping only the minimum at its top.
 */
#include "platform/memory/free_memory.h"

#include <malloc.h>

namespace orvel_depot_lib::memory {

void give_back_free_memory() { ::malloc_trim(0); }

}  // namespace orvel_depot_lib::memory
