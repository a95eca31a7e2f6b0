/*
 * Holds the main key sealed in the context and opens it afresh for each caller. Setting a password
 * derives the key, store_main_secret_key seals it under the per-run nonce and key material, and
 * get_main_secret_key reverses that with the same two values, so init_context must have filled
 * them first. The key generation counter links this to the caches: it rises when a key is accepted
 * and when the cells are reset. The user code is read from the settings table on first need and
 * then served from its cell.
 */
#include "app/catalog/key_custody.h"

#include <sodium.h>

#include <cstring>

#include "app/catalog/column_cipher.h"
#include "app/catalog/name_order.h"
#include "app/crypt_error.h"
#include "core/crypt_util.h"
#include "core/encoding.h"
#include "platform/db/query.h"

namespace orvel_depot_lib {
namespace {

constexpr std::size_t NONCE_BYTES = 12;
constexpr std::size_t KEY_MATERIAL_BYTES = 16;
constexpr std::string_view FIRST_SETTINGS_SQL = "select * from settings order by mtime asc limit 1";

// An empty cell, text that is not hex and a wrong length all give the same SettingNotExistsError.
// For the nonce, 24 hex characters must decode to 12 bytes.
Result<Bytes> decode_cell(const SetOnce<std::string>& cell, std::size_t size) {
  const std::string* hex = cell.get();
  if (!hex) return AppError(AppErrorKind::SettingNotExistsError);
  auto bytes = hex_decode(*hex);
  if (!bytes || bytes->size() != size) return AppError(AppErrorKind::SettingNotExistsError);
  return std::move(*bytes);
}

// sodium_memzero is used because a plain memset on a buffer about to be freed may be optimised
// away.
void wipe(std::string& text) { sodium_memzero(text.data(), text.size()); }
void wipe(Bytes& bytes) { sodium_memzero(bytes.data(), bytes.size()); }

}  // namespace

bool is_main_secret_key_missing(const AppContext& ctx) { return !ctx.main_secret_key.is_set(); }

bool is_main_secret_key_missing() { return is_main_secret_key_missing(*CONTEXT); }

Result<Bytes> get_nonce(const AppContext& ctx) { return decode_cell(ctx.nonce_hex, NONCE_BYTES); }

Result<Bytes> get_key_material(const AppContext& ctx) {
  return decode_cell(ctx.key_material_hex, KEY_MATERIAL_BYTES);
}

Result<crypt_util::CipherKey> get_main_secret_key(const AppContext& ctx) {
  const std::string* sealed = ctx.main_secret_key.get();
  if (!sealed) {
    return AppError(AppErrorKind::KeyDecryptError, ErrorSource::message("the main secret key is locked"));
  }
  auto nonce = get_nonce(ctx);
  if (!nonce) return nonce.error();
  auto material = get_key_material(ctx);
  if (!material) return material.error();
  auto opened = from_crypt(crypt_util::decrypt_hex_to_bytes(*nonce, *material, *sealed));
  if (!opened) return opened.error();
  crypt_util::CipherKey key;
  // Compared before copying so that memcpy cannot read or write past either buffer. The result is
  // kept so that the opened bytes are wiped on both outcomes before returning.
  const bool whole = opened->size() == key.bytes.size();
  if (whole) std::memcpy(key.bytes.data(), opened->data(), key.bytes.size());
  wipe(*opened);
  if (!whole) return key_decrypt_error(crypt_util::CryptError::DecryptError);
  return key;
}

Result<crypt_util::CipherKey> get_main_secret_key() { return get_main_secret_key(*CONTEXT); }

Result<void> set_main_secret_key(AppContext& ctx, std::string password, std::string salt) {
  // derive_main_key wipes the password it is given.
  auto key = crypt_util::derive_main_key(std::move(password), salt);
  // Wiped after the derivation, which still needs it, and before the error check, so a failure
  // leaves no salt behind either.
  wipe(salt);
  if (!key) return AppError(AppErrorKind::EncryptMainSecretKeyError);
  return store_main_secret_key(ctx, std::move(*key));
}

Result<void> store_main_secret_key(AppContext& ctx, Bytes key) {
  // The lambda gathers its failures into `sealed` instead of leaving the function, so the wipe
  // below runs on each path.
  auto sealed = [&]() -> Result<std::string> {
    auto nonce = get_nonce(ctx);
    if (!nonce) return nonce.error();
    auto material = get_key_material(ctx);
    if (!material) return material.error();
    return from_crypt(crypt_util::encrypt_to_hex(*nonce, *material, key));
  }();
  wipe(key);
  if (!sealed) return sealed.error();
  // The counter rises only if the cell took the key. When one is already held, ciphers cached from
  // it remain valid and must not be dropped. From 0, an unlock gives 1, a reset 2 and the next
  // unlock 3.
  if (ctx.main_secret_key.set(std::move(*sealed))) ctx.key_generation.fetch_add(1, std::memory_order_acq_rel);
  return {};
}

void reset_key_cells(AppContext& ctx) {
  ctx.main_secret_key.reset();
  ctx.column_nonce.reset();
  ctx.user_code.reset();
  // Raised after the cells are empty: a cache that reads the new value can only key from a later unlock.
  ctx.key_generation.fetch_add(1, std::memory_order_acq_rel);
  // Nothing keyed from the old cells, nor any name opened with them, stays in memory.
  ctx.column_cipher->wipe();
  ctx.name_order->wipe();
}

std::uint64_t key_generation(const AppContext& ctx) { return ctx.key_generation.load(std::memory_order_acquire); }

Result<std::string> get_user_code(AppContext& ctx) {
  if (const std::string* cached = ctx.user_code.get()) return *cached;
  auto row = db::fetch_optional(ctx.db, std::string(FIRST_SETTINGS_SQL));
  if (!row) return AppError::db(row.error().message);
  if (!row->has_value()) return AppError(AppErrorKind::SettingNotExistsError);
  const db::DbValue* code = (*row)->find("user_code");
  // A missing column and a value that is not text, such as NULL, both end as a null pointer here.
  // Nothing is cached then, so the next call reads the table again.
  const std::string* text = code ? code->get_if<std::string>() : nullptr;
  if (!text) return AppError(AppErrorKind::SettingNotExistsError);
  ctx.user_code.set(*text);
  // Returns what the cell holds, not the local text: if another thread set it first, both callers
  // get that same value.
  return *ctx.user_code.get();
}

Result<std::string> get_user_code() { return get_user_code(*CONTEXT); }

gfile::ObjectKeys object_keys_of(AppContext& ctx) {
  return gfile::ObjectKeys([&ctx]() -> Result<std::optional<std::string>> {
    auto code = get_user_code(ctx);
    if (code) return std::optional<std::string>(std::move(*code));
    // A missing user code becomes a successful empty result, while a database failure stays an
    // error, so the two can be told apart.
    if (code.error().is(AppErrorKind::SettingNotExistsError)) return std::optional<std::string>();
    return code.error();
  });
}

}  // namespace orvel_depot_lib
