/*
 * Builds the application error that keeps a crypt failure as its source.
 */
#include "app/crypt_error.h"

namespace orvel_depot_lib {

AppError key_decrypt_error(crypt_util::CryptError e) {
  return AppError(AppErrorKind::KeyDecryptError, crypt_util::crypt_error_source(e));
}

}  // namespace orvel_depot_lib
