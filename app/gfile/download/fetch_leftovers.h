// Temporaries that fetches cut off by the end of a run left in the download working folders.
//
// A chunk, stream-cache or thumbnail fetch writes "<final name>.tmp-<hex>" beside its final name in the
// working folder of its file or thumbnail key while it holds the chunk lock "<name>_<index>"
// (object_fetch.h), and removes or renames it before it lets the lock go. A temporary whose lock no fetch
// of this run holds was therefore left by a run that was cut off (a kill, a power loss): nothing will
// ever move it into place or read it. Those of a file go when its download is taken up again, and all of
// them at the start, before any fetch of the run can begin.
//
// Only regular files whose name has the temporary form go; folders, links and every other name stay.
// Errors are ignored: a temporary that cannot go now goes at a later take-up or start.
// Blocking; safe from any thread.
#pragma once

#include <filesystem>
#include <string_view>

#include "app/catalog/context.h"

namespace orvel_depot_lib::gfile {

// Removes the leftover temporaries in the working folder of file `file_id`, passing over those whose
// chunk a fetch of this run is writing.
void remove_fetch_leftovers(const AppContext& ctx, std::string_view file_id);

// Removes the leftover temporaries of every working folder below `download_folder` (the cache folder's
// "download").
void remove_all_fetch_leftovers(const std::filesystem::path& download_folder);

}  // namespace orvel_depot_lib::gfile
