// Folder chains as a sync pull leaves them, for tests of deep and looping trees: folder rows, each the
// parent of the next, carrying the sync marker in src and the name sealed as the peer sent it. The
// first row goes through the catalog; the others are copies of it that one statement writes straight
// into the catalog file, so that a chain of 100,000 folders takes a second or so.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "app/catalog/context.h"

namespace orvel_depot_lib::testing {

// `depth` folders in status 1, all named "d", the first one in folder `top_pid`, each of the others in
// the one before; their ids, top first. The context's key must be unlocked. Fails the running test when
// a write fails.
std::vector<std::string> insert_pulled_folder_chain(AppContext& ctx, std::size_t depth,
                                                    const std::string& top_pid, const std::string& store_id);

// Levels 1 to depth − 1 of a chain below the folder row `top_id` of the catalog file `db_file`: copies of
// that row (its sealed name included), each in the one before, written by one statement, also while a
// program uses the file. Their ids, top first (with `top_id`). Fails the running test when the write fails.
std::vector<std::string> copy_folder_chain(const std::string& db_file, const std::string& top_id, std::size_t depth);

}  // namespace orvel_depot_lib::testing
