// The transfer-list commands of the interface: the four task lists (uploads and downloads, running and
// finished) and the removal of a task, and their registration with the dispatcher.
//
// The two running lists start (or refresh) the progress monitor of the page asked for before they read
// it, so the page keeps advancing on screen as events. Each body answers the result envelope.
// Thread-safe: bodies run on the dispatcher's task threads, any number at once.
#pragma once

#include <cstdint>

#include "app/catalog/context.h"
#include "app/command_args.h"
#include "app/dispatcher.h"
#include "app/gfile/transfer/progress_monitor.h"

namespace orvel_depot_lib::gfile {

// The page reads behind the lists and their monitors.
Result<TaskPage> query_uploading_page(AppContext& ctx, std::uint64_t page_no, std::uint64_t page_size);
Result<TaskPage> query_upload_finish_page(AppContext& ctx, std::uint64_t page_no, std::uint64_t page_size);
Result<TaskPage> query_downloading_page(AppContext& ctx, std::uint64_t page_no, std::uint64_t page_size);
Result<TaskPage> query_download_finish_page(AppContext& ctx, std::uint64_t page_no, std::uint64_t page_size);

void register_transfer_commands(Dispatcher& dispatcher);

}  // namespace orvel_depot_lib::gfile
