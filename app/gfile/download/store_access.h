// The store of a file, opened for one object operation: its row read by id and its keys decrypted.
//
// Blocking (one catalog read); safe from any thread.
#pragma once

#include <string_view>

#include "app/catalog/context.h"
#include "app/error.h"
#include "app/gfile/object_storage/store_client.h"

namespace orvel_depot_lib::gfile {

// Db when the row cannot be read, StoreNotExistsError without one, StoreInfoInvalid when it lacks a
// column, KeyDecryptError when its keys do not open (the main key is locked, say).
Result<StoreAccess> open_store(AppContext& ctx, std::string_view store_id);

}  // namespace orvel_depot_lib::gfile
