#include "app/settings/password_gate.h"

#include "app/catalog/key_custody.h"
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

}  // namespace

Expected<bool, std::string> validate_password(AppContext& ctx, std::string password) {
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
  switch (crypt_util::verify_password(password, phc)) {
    case crypt_util::PasswordCheck::Match:
      break;
    case crypt_util::PasswordCheck::NotPhc:
      log::write(log::Level::Error, TARGET, "create passwordhash failed");
      return std::string(PASSWORD_INCORRECT);
    case crypt_util::PasswordCheck::Mismatch:
      return std::string(PASSWORD_INCORRECT);
  }

  auto settings = SettingsTable::select_first_settings(ctx.db);
  if (!settings) return key_of(AppErrorKind::Db);
  // The main key is salted with the settings row's nonce; without one the process stays locked.
  if (settings->empty() || !settings->front().nonce) return key_of(AppErrorKind::SettingNotExistsError);
  const std::string salt = *settings->front().nonce;
  if (auto unlocked = set_main_secret_key(ctx, std::move(password), salt); !unlocked) {
    return std::string(unlocked.error().key());
  }
  ctx.column_nonce.set(salt);
  run_unlock_hooks(ctx);
  return true;
}

}  // namespace orvel_depot_lib::settings
