/*
 * Turns a store row into a plain record, checking all six columns before any is dereferenced; an
 * empty string counts as present.
 */
#include "app/gfile/object_storage/store_parameter.h"

namespace orvel_depot_lib::gfile {

Result<StoreParameter> store_parameter_from_row(const serial::StoreInfo& row) {
  if (!row.access_key || !row.secret_key || !row.region || !row.bucket_name || !row.endpoint || !row.nonce) {
    return AppError(AppErrorKind::StoreInfoInvalid);
  }
  return StoreParameter{*row.access_key, *row.secret_key, *row.region, *row.bucket_name, *row.endpoint, *row.nonce};
}

}  // namespace orvel_depot_lib::gfile
