// The commands of the download road: download_files, stream_uri, preload_files, preload_files_thumb.
//
// Bodies run as their own tasks on the dispatcher's runtime and use the process-wide context. The
// transfer commands only queue work; the preload commands fetch one id after another and leave out
// every id that fails. Also wires the download pipeline into the program: tasks left unfinished by an
// earlier run are queued again once the password unlocks the key. Log target orvel_depot_lib::gfile::api.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "app/catalog/context.h"
#include "app/dispatcher.h"
#include "app/error.h"
#include "app/gfile/records.h"

namespace orvel_depot_lib::gfile {

// Queues a task for every file named (or below a folder named); always 0.
std::int64_t download_files(AppContext& ctx, const std::vector<std::string>& file_id_list);
// The stream address of a file.
Result<StreamUriResult> stream_uri(AppContext& ctx, const std::string& file_id);
// Local paths of the whole files, by id.
std::map<std::string, std::string> preload_files(AppContext& ctx, const std::vector<std::string>& file_ids);
// Local paths of the thumbnails (or whole files without one) and names, by id.
std::map<std::string, FileThumbResult> preload_files_thumb(AppContext& ctx, const std::vector<std::string>& file_ids);

// Registers the commands, and the queueing of unfinished downloads after the first unlock.
void register_download_commands(Dispatcher& dispatcher);

}  // namespace orvel_depot_lib::gfile
