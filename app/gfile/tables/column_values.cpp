#include "app/gfile/tables/column_values.h"

#include "app/crypt_error.h"
#include "app/key_custody.h"
#include "core/crypt_util.h"
#include "core/encoding.h"

namespace orvel_depot_lib::gfile {

Result<Bytes> open_column_value(const AppContext& ctx, ByteView stored) {
  const std::string* nonce_text = ctx.column_nonce.get();
  if (!nonce_text) return AppError(AppErrorKind::KeyDecryptError, ErrorSource::message("the main key is locked"));
  auto nonce = base64_decode(*nonce_text);
  if (!nonce || nonce->size() < crypt_util::NONCE_LEN) {
    return AppError(AppErrorKind::KeyDecryptError, ErrorSource::message("the column nonce is not usable"));
  }
  nonce->resize(crypt_util::NONCE_LEN);
  auto key = get_main_secret_key(ctx);
  if (!key) return key.error();
  return from_crypt(crypt_util::decrypt_bytes(*nonce, key->bytes, stored));
}

}  // namespace orvel_depot_lib::gfile
