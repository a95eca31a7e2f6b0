#include "app/settings/password_gate.h"

#include <sodium.h>

#include <future>
#include <optional>

#include "app/catalog/key_custody.h"
#include "app/catalog/name_order.h"
#include "app/settings/tables/settings_table.h"
#include "app/settings/tables/user_settings_table.h"
#include "app/settings/unlock_hooks.h"
#include "core/crypt_util.h"
#include "core/encoding.h"
#include "core/utf8.h"
#include "platform/log/log.h"

namespace orvel_depot_lib::settings {
namespace {

constexpr std::string_view TARGET = "orvel_depot_lib::settings::service";

std::string key_of(AppErrorKind kind) { return std::string(app_error_key(kind)); }

// Where the first byte that is not part of a well-formed UTF-8 sequence stands.
std::string utf8_error_text(std::string_view text) {
  const std::size_t size = text.size();
  while (!text.empty() && utf8::next_code_point(text)) {
  }
  return "invalid utf-8 sequence from index " + std::to_string(size - text.size());
}

// The main key derived on a thread of its own while the caller checks the password. The thread works
// on one heap copy of the password (shared, so no move leaves bytes behind), wiped once derived; a key
// that is never taken is wiped when the derivation goes away.
class MainKeyDerivation {
 public:
  MainKeyDerivation(const std::string& password, std::string salt)
      : result_(std::async(std::launch::async,
                           [secret = std::make_shared<std::string>(password), salt = std::move(salt)] {
                             // derive_main_key wipes the copy it is given.
                             auto key = crypt_util::derive_main_key(*secret, salt);
                             sodium_memzero(secret->data(), secret->size());
                             return key;
                           })) {}
  MainKeyDerivation(const MainKeyDerivation&) = delete;
  MainKeyDerivation& operator=(const MainKeyDerivation&) = delete;
  ~MainKeyDerivation() {
    if (!result_.valid()) return;
    auto key = result_.get();
    if (key) sodium_memzero(key->data(), key->size());
  }

  // The derived key, once the derivation is done; none when it refused its input.
  std::optional<Bytes> take() {
    auto key = result_.get();
    if (!key) return std::nullopt;
    return std::move(*key);
  }

 private:
  std::future<Expected<Bytes, crypt_util::CryptError>> result_;
};

}  // namespace

Expected<bool, std::string> validate_password(AppContext& ctx, std::string password) {
  // The reading a name snapshot does ahead of the unlock waits while the password is checked.
  std::optional<name_order::BuildsHeld> builds_held(std::in_place, *ctx.name_order);
  auto users = UserSettingsTable::select_user_settings(ctx.db);
  if (!users) return key_of(AppErrorKind::Db);
  // Without a check value (no row, or a row without one) no password can be right.
  if (users->empty() || !users->front().password) return std::string(PASSWORD_INCORRECT);

  auto check = hex_decode(*users->front().password);
  if (!check) return key_of(AppErrorKind::HexDecodeSettingPasswdError);
  const std::string_view phc = as_text(*check);
  if (!utf8::is_valid(phc)) {
    log::write(log::Level::Error, TARGET, "passwd to string error " + utf8_error_text(phc));
    return key_of(AppErrorKind::HexDecodeSettingPasswdError);
  }

  // The main key is salted with the settings row's nonce; without one the process stays locked.
  auto settings = SettingsTable::select_first_settings(ctx.db);
  const bool has_salt = settings && !settings->empty() && settings->front().nonce;
  const std::string salt = has_salt ? *settings->front().nonce : std::string();
  // The check and the key derivation are two independent Argon2id runs: the key is derived beside the
  // check instead of after it, which halves the wait. A key whose password then fails the check is
  // wiped unused.
  std::optional<MainKeyDerivation> derivation;
  if (has_salt) derivation.emplace(password, salt);

  switch (crypt_util::verify_password(std::move(password), phc)) {
    case crypt_util::PasswordCheck::Match:
      break;
    case crypt_util::PasswordCheck::NotPhc:
      log::write(log::Level::Error, TARGET, "create passwordhash failed");
      return std::string(PASSWORD_INCORRECT);
    case crypt_util::PasswordCheck::Mismatch:
      return std::string(PASSWORD_INCORRECT);
  }

  if (!settings) return key_of(AppErrorKind::Db);
  if (!derivation) return key_of(AppErrorKind::SettingNotExistsError);
  auto key = derivation->take();
  if (!key) return key_of(AppErrorKind::EncryptMainSecretKeyError);
  if (auto unlocked = store_main_secret_key(ctx, std::move(*key)); !unlocked) {
    return std::string(unlocked.error().key());
  }
  ctx.column_nonce.set(salt);
  builds_held.reset();
  run_unlock_hooks(ctx);
  return true;
}

}  // namespace orvel_depot_lib::settings
