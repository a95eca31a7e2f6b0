/*
 * Opens one sealed column value with a cipher made anew on each call, and turns both a missing
 * cipher and a failed opening into application errors.
 */
#include "app/gfile/tables/column_values.h"

#include "app/catalog/column_cipher.h"
#include "app/crypt_error.h"

namespace orvel_depot_lib::gfile {

Result<Bytes> open_column_value(const AppContext& ctx, ByteView stored) {
  auto cipher = column_cipher::make_column_cipher(ctx);
  if (!cipher) return AppError(AppErrorKind::KeyDecryptError, ErrorSource::message(cipher.error()));
  return from_crypt(cipher->key.open(cipher->nonce, stored));
}

}  // namespace orvel_depot_lib::gfile
