// The trash commands of the interface: delete_files (move to the trash), query_to_delete_files (list
// it), restore_delete_files, do_delete_files (delete for good), and their registration with the dispatcher.
//
// Each body answers the result envelope: "OK" or the trash page on success, FAIL with the error's
// message key otherwise. Thread-safe: bodies run on the dispatcher's task threads, any number at once.
#pragma once

#include "app/catalog/context.h"
#include "app/command_args.h"
#include "app/dispatcher.h"
#include "app/response.h"

namespace orvel_depot_lib::gfile {

ResponseResult delete_files(AppContext& ctx, const FileIdsArgs& args);
ResponseResult query_to_delete_files(AppContext& ctx);
ResponseResult restore_delete_files(AppContext& ctx, const IdsArgs& args);
ResponseResult do_delete_files(AppContext& ctx, const DoDeleteFilesArgs& args);

void register_trash_commands(Dispatcher& dispatcher);

}  // namespace orvel_depot_lib::gfile
