// Memory for large, short-lived work (a whole catalog's sort keys, a password hash's working memory),
// mapped from the system on its own and backed by transparent huge pages where the system offers them
// on request: each page first touched costs a fault, and on a virtual machine the faults of 4 KiB pages
// can cost more than the work that touches them. Where huge pages are not offered the memory serves the
// same on ordinary pages. Safe from any thread.
#pragma once

#include <cstddef>

namespace orvel_depot_lib::large_memory {

// `bytes` of fresh memory, zero-filled by the system; null when the system refused it.
void* map(std::size_t bytes);
// Gives back memory that map returned, with the size it was asked for.
void unmap(void* at, std::size_t bytes);

}  // namespace orvel_depot_lib::large_memory
