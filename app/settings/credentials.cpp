/*
 * Turns a plain key pair into hex text for a row and back again. Sealing and opening each fetch
 * the main key from the context on every call, so neither works while it is locked. Both keys of a
 * pair share one nonce, which therefore has to be stored and replaced together with them.
 * open_store_keys builds on open_credentials and adds the row's region, bucket and endpoint.
 */
#include "app/settings/credentials.h"

#include "app/crypt_error.h"
#include "app/catalog/key_custody.h"
#include "core/crypt_util.h"
#include "core/encoding.h"
#include "core/random.h"

namespace orvel_depot_lib::settings {
namespace {

Result<std::string> open_one(const crypt_util::CipherKey& key, ByteView nonce, std::string_view sealed_hex) {
  return from_crypt(crypt_util::decrypt_hex_to_string(nonce, key.bytes, sealed_hex));
}

}  // namespace

// One run of three asterisks anywhere is enough: "AB***YZ" is masked, while "AB**YZ" and an empty
// key are not.
bool is_masked_key(std::string_view key) { return key.find("***") != std::string_view::npos; }

Result<SealedCredentials> seal_credentials(const AppContext& ctx, std::string_view access_key,
                                           std::string_view secret_key) {
  auto nonce = random_bytes(ROW_NONCE_BYTES);
  if (!nonce) return AppError::io("the random generator is not available");
  auto key = get_main_secret_key(ctx);
  if (!key) return key.error();
  auto access = crypt_util::encrypt_to_hex(*nonce, key->bytes, as_bytes(access_key));
  if (!access) return AppError(AppErrorKind::EncryptAccessKeyError);
  auto secret = crypt_util::encrypt_to_hex(*nonce, key->bytes, as_bytes(secret_key));
  if (!secret) return AppError(AppErrorKind::EncryptSecretKeyError);
  // Filled by position, and all three are strings: swapping two would still compile but store them
  // in the wrong columns.
  return SealedCredentials{hex_encode(*nonce), std::move(*access), std::move(*secret)};
}

Result<PlainCredentials> open_credentials(const AppContext& ctx, std::string_view nonce_hex,
                                          std::string_view access_key_hex, std::string_view secret_key_hex) {
  auto nonce = hex_decode(nonce_hex);
  // A row without a nonce ends here too: stored_keys_refusal passes "" for it, which cannot yield
  // 12 bytes.
  if (!nonce || nonce->size() != ROW_NONCE_BYTES) {
    return AppError(AppErrorKind::KeyDecryptError, ErrorSource::message("the row nonce is not 12 bytes of hex"));
  }
  auto key = get_main_secret_key(ctx);
  if (!key) return key.error();
  auto access = open_one(*key, *nonce, access_key_hex);
  if (!access) return access.error();
  auto secret = open_one(*key, *nonce, secret_key_hex);
  if (!secret) return secret.error();
  return PlainCredentials{std::move(*access), std::move(*secret)};
}

Result<gfile::StoreAccess> open_store_keys(const AppContext& ctx, const gfile::StoreParameter& store) {
  auto keys = open_credentials(ctx, store.nonce, store.access_key, store.secret_key);
  if (!keys) return keys.error();
  return gfile::StoreAccess{std::move(keys->access_key), std::move(keys->secret_key), store.region,
                            store.bucket_name, store.endpoint};
}

}  // namespace orvel_depot_lib::settings
