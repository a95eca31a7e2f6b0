// The connection data of a catalog store, ready for one object operation: the store_info row read
// from the context's catalog and its keys opened with the main key.
//
// Reads the catalog and the key cells only; safe from any thread.
#pragma once

#include <string_view>

#include "app/catalog/context.h"
#include "app/error.h"
#include "app/gfile/object_storage/store_client.h"

namespace orvel_depot_lib::gfile {

// The store with id `store_id`: Db when its row cannot be read, StoreNotExistsError when there is none,
// StoreInfoInvalid when it lacks a column, the main key's error or KeyDecryptError when its keys do not
// open.
Result<StoreAccess> open_catalog_store(AppContext& ctx, std::string_view store_id);

}  // namespace orvel_depot_lib::gfile
