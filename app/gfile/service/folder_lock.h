// Folder locks: serialise, per destination folder, the search for a free name and the write that
// takes it, so that two entries of one folder never end up with one name however many calls race.
//
// A process-wide table of mutexes, picked by the folder id's hash (two folders may share one; that
// only costs waiting). Rule: a thread holds at most one folder lock at a time, and takes it before it
// begins a catalog transaction, never inside one; then no two lock holders can wait on each other.
// Thread-safe.
#pragma once

#include <mutex>
#include <string_view>

namespace orvel_depot_lib::gfile {

// Holds the lock of folder `pid` until the returned lock ends.
[[nodiscard]] std::unique_lock<std::mutex> lock_folder(std::string_view pid);

}  // namespace orvel_depot_lib::gfile
