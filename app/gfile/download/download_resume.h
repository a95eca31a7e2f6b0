// Taking up downloads that an earlier run left unfinished. Once the password unlocks the key, every task
// still waiting (0) or downloading (4) is queued again for the download workers, after the temporary
// that its cut-off run left in the download folder (plaintext) has been removed: the one that run
// recorded under the task (task_temporary.h), wherever the file's name or folder has moved since;
// nothing else in the download folder is touched. The download then starts again from its first chunk
// and replaces its destination as any download does.
//
// Log target orvel_depot_lib::gfile::download. Blocking (catalog statements, folder reads); meant to run
// once per process, before any download of that run has started.
#pragma once

#include <cstddef>

#include "app/catalog/context.h"
#include "app/error.h"

namespace orvel_depot_lib::gfile {

// Removes the leftovers of every unfinished task, then queues the tasks, oldest first; how many were
// queued. Db when the tasks cannot be read (nothing is removed or queued then).
Result<std::size_t> queue_unfinished_downloads(AppContext& ctx);

}  // namespace orvel_depot_lib::gfile
