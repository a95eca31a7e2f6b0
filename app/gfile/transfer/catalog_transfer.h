// Entering a transfer of a catalog file whose rows the caller read earlier: the transfer is registered
// (running_transfers.h) and the file row is read again after, so a deletion for good either waits for
// the transfer, or has begun and it does not start, or has ended and the row is gone. Either way
// nothing is fetched or written for a file once its deletion has answered.
//
// Blocking (one catalog read); safe from any thread.
#pragma once

#include <string>

#include "app/catalog/context.h"
#include "app/error.h"
#include "app/gfile/transfer/running_transfers.h"

namespace orvel_depot_lib::gfile {

// The entered transfer of `file_id`; FileNotExists while the file is being deleted or once its row is
// gone, Db when it cannot be read.
Result<Transfer> enter_catalog_transfer(AppContext& ctx, const std::string& file_id);

}  // namespace orvel_depot_lib::gfile
