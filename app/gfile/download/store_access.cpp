/*
 * Turns a store id into usable access by reading its row, building a parameter from it and opening
 * the keys; a read that succeeds without a row becomes StoreNotExistsError.
 */
#include "app/gfile/download/store_access.h"

#include "app/gfile/object_storage/store_parameter.h"
#include "app/settings/credentials.h"
#include "app/settings/tables/store_info_table.h"

namespace orvel_depot_lib::gfile {

Result<StoreAccess> open_store(AppContext& ctx, std::string_view store_id) {
  auto row = settings::StoreInfoTable::select_store_info_by_id(ctx.db, store_id);
  if (!row) return row.error();
  if (!*row) return AppError(AppErrorKind::StoreNotExistsError);
  auto parameter = store_parameter_from_row(**row);
  if (!parameter) return parameter.error();
  return settings::open_store_keys(ctx, *parameter);
}

}  // namespace orvel_depot_lib::gfile
