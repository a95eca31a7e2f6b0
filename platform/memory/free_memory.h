// Giving freed memory back to the system.
//
// The allocator keeps what a thread frees in that thread's own arena for later use, and requests run on
// many threads: an answer of some hundred megabytes built on one thread and the next one built on
// another would each leave their arena that large for good. After such an answer, give_back_free_memory
// returns the free pages of every arena to the system; the memory still in use is untouched.
//
// Thread-safe: any thread may call it at any time.
#pragma once

namespace orvel_depot_lib::memory {

// Returns the free pages of every allocator arena to the system. Costs a walk over the arenas' free
// lists: call it after large answers, not after every small one.
void give_back_free_memory();

}  // namespace orvel_depot_lib::memory
