/*
 * Binds the shared store opening to one context: open_store_by_id gets two callbacks, one reading
 * the row through ctx.db, one opening its keys, both holding ctx by reference.
 */
#include "app/gfile/store_access.h"

#include "app/gfile/object_storage/object_operations.h"
#include "app/settings/credentials.h"
#include "app/settings/tables/store_info_table.h"

namespace orvel_depot_lib::gfile {

Result<StoreAccess> open_catalog_store(AppContext& ctx, std::string_view store_id) {
  return open_store_by_id(
      [&ctx](std::string_view id) { return settings::StoreInfoTable::select_store_info_by_id(ctx.db, id); },
      [&ctx](const StoreParameter& store) { return settings::open_store_keys(ctx, store); }, store_id);
}

}  // namespace orvel_depot_lib::gfile
