// Change feed: the row ids of the watched table (Database::watch_changes) that each write changed,
// handed to one listener per database handle once the write is committed.
//
// The listener is called once a transaction (or a one-statement write) that changed rows of the watched
// table has ended other than by a rollback, on the thread and the connection that wrote them (`ex` runs
// statements there), before the writer's call returns; `rowids` are the changed rows in the order
// changed, repeats kept. A failed one-statement write may hand rows it did not change in the end. The
// listener must not write to the watched table. Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/db/database.h"

namespace orvel_depot_lib::db {

using ChangeListener = std::function<void(Executor& ex, const std::vector<std::int64_t>& rowids)>;

// Sets the listener of `db`, in place of the one before; an empty function removes it.
void set_change_listener(const Database& db, ChangeListener listener);

// The row ids of the watched table that `conn` changed since the last call, and forgets them.
std::vector<std::int64_t> take_changed_rowids(const Connection& conn);

}  // namespace orvel_depot_lib::db
