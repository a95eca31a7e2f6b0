// The upload command: `upload_files` queues local files for upload into a catalog folder, and answers
// with the files that could not be queued and why. Also wires the upload pipeline into the program:
// tasks left unfinished by an earlier run are queued again once the password unlocks the key.
//
// The command never waits for an upload. Any number of calls may run at once; blocking.
#pragma once

#include <vector>

#include "app/catalog/context.h"
#include "app/command_args.h"
#include "app/dispatcher.h"
#include "app/gfile/records.h"
#include "app/gfile/upload/upload_queue.h"

namespace orvel_depot_lib::gfile {

// Queues each path in order (a failed path does not stop the others) and adds a thumbnail job for
// every picture queued; one FileErrorResult per failed path, in input order.
std::vector<FileErrorResult> upload_files(AppContext& ctx, UploadQueue& queue, const UploadFilesArgs& args);

// The last component of a path (after its last "/" or "\"), as the failure list names a file.
std::string file_name_of(std::string_view path);

// Registers upload_files on the program's context and queue, and the queueing of unfinished uploads
// after the first unlock.
void register_upload_commands(Dispatcher& dispatcher);

}  // namespace orvel_depot_lib::gfile
