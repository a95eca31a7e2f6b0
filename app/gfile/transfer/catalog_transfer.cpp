/*
 * Registers the transfer first and reads the file row second; on an early return the local
 * Transfer is destroyed, which takes its registration back.
 */
#include "app/gfile/transfer/catalog_transfer.h"

#include "app/gfile/tables/file_info_table.h"

namespace orvel_depot_lib::gfile {

Result<Transfer> enter_catalog_transfer(AppContext& ctx, const std::string& file_id) {
  Transfer transfer = running_transfers().enter(file_id);
  if (!transfer.entered()) return AppError(AppErrorKind::FileNotExists);
  auto present = FileInfoTable::select_by_id(ctx.db, file_id);
  if (!present) return present.error();
  if (!*present) return AppError(AppErrorKind::FileNotExists);
  return transfer;
}

}  // namespace orvel_depot_lib::gfile
