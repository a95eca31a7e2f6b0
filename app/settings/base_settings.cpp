/*
 * Creates, reads back and removes the pair of rows that stand for a completed set-up. Creation
 * first settles a salt and user code, from the sync server or fresh, then computes the password
 * check value, and only then opens its transaction, so the server query and the hashing are done
 * before anything is written. The same salt goes into the check value, the main key and the column
 * nonce, so all three must come from one Origin. Deletion finds its rows through the ids in the
 * summary that creation returned.
 */
#include "app/settings/base_settings.h"

#include <charconv>

#include "app/crypt_error.h"
#include "app/gfile/tables/row_clock.h"
#include "app/catalog/key_custody.h"
#include "app/settings/sync_config.h"
#include "app/settings/tables/settings_table.h"
#include "app/settings/tables/sync_config_table.h"
#include "app/settings/tables/user_settings_table.h"
#include "app/sync/setup_query.h"
#include "core/crypt_util.h"
#include "core/encoding.h"
#include "core/model/validate_rule.h"
#include "core/random.h"
#include "core/ulid.h"

namespace orvel_depot_lib::settings {
namespace {

constexpr std::size_t SALT_BYTES = 16;

struct Origin {
  std::string salt;
  std::string user_code;
};

// A salt text of the form set-up makes: unpadded standard base64 of 16 bytes. The column cipher takes
// its nonce from the decoded bytes, so a salt of another length would leave the catalog unsealable.
bool is_salt_text(const std::string& salt) {
  auto bytes = base64_decode(salt);
  return bytes && bytes->size() == SALT_BYTES;
}

// The salt and user code of the server's first settings row; none when it has no settings row.
Result<std::optional<Origin>> remote_origin(const model::SetupPayload& p) {
  // The payload's credentials are passed directly, because the sync configuration is not saved
  // until later in create_base_settings.
  auto reply = sync::query_remote_settings(p.sync_url, p.sync_access_key, p.sync_secret_key);
  if (!reply) return reply.error();
  const auto* rows = std::get_if<std::vector<serial::Settings>>(&*reply);
  // A reply of another kind, such as a message text, gives a null pointer and counts as having no
  // settings row, so set-up continues with fresh values.
  if (rows == nullptr || rows->empty()) return std::optional<Origin>();
  const serial::Settings& first = rows->front();
  // The user code becomes the first segment of every object key and of local paths.
  if (!first.nonce || !is_salt_text(*first.nonce) || !first.user_code ||
      !validate_rule::ID_PATTERN.is_match(*first.user_code)) {
    // An unusable row is an error, not a reason to fall back: fresh values would give this
    // installation a salt and user code different from the server's.
    return AppError(AppErrorKind::SyncResultToJsonError);
  }
  return std::optional<Origin>(Origin{*first.nonce, *first.user_code});
}

Result<Origin> resolve_nonce_and_user_code(const model::SetupPayload& p, std::uint64_t now) {
  // An incomplete sync configuration skips the query altogether. With a complete one, a failed
  // query ends the set-up, and only a server without settings leads on to fresh values.
  if (!p.sync_url.empty() && !p.sync_access_key.empty() && !p.sync_secret_key.empty()) {
    auto remote = remote_origin(p);
    if (!remote) return remote.error();
    if (*remote) return std::move(**remote);
  }
  auto salt = random_bytes(SALT_BYTES);
  if (!salt) return AppError::io("the random generator is not available");
  return Origin{base64_encode(*salt), new_ulid(now)};
}

}  // namespace

serial::SaveBaseSettingsResponse get_base_settings(AppContext& ctx) {
  auto read = read_base_settings(ctx);
  return read ? std::move(*read) : serial::SaveBaseSettingsResponse{};
}

Result<serial::SaveBaseSettingsResponse> read_base_settings(AppContext& ctx) {
  serial::SaveBaseSettingsResponse out;
  auto settings = SettingsTable::select_first_settings(ctx.db);
  if (!settings) return settings.error();
  if (settings->empty()) return out;
  auto users = UserSettingsTable::select_user_settings(ctx.db);
  if (!users) return users.error();
  const serial::Settings& base = settings->front();
  if (!base.id) return out;  // without its id the row cannot stand for a completed set-up
  out.setting_id = std::to_string(*base.id);
  out.name = base.name.value_or("");
  out.user_code = base.user_code.value_or("");
  // A missing user settings row is not an error: setting_id is already filled, so the catalog
  // counts as set up, and language, cache size and installation id keep their empty defaults.
  if (!users->empty()) {
    const serial::UserSettings& user = users->front();
    out.lang = user.lang.value_or("");
    out.cache_size = user.cache_size.value_or(0);
    out.app_inst_id = user.app_inst_id.value_or("");
  }
  return out;
}

Result<serial::SaveBaseSettingsResponse> create_base_settings(AppContext& ctx, const model::SetupPayload& p) {
  // One clock reading serves the settings id, the installation id and, when made fresh, the user
  // code.
  auto now = gfile::now_millis();
  if (!now) return now.error();
  auto origin = resolve_nonce_and_user_code(p, *now);
  if (!origin) return origin.error();
  auto check = crypt_util::hash_password(p.password, origin->salt);
  if (!check) return key_decrypt_error(check.error());
  const std::string app_inst_id = new_ulid(*now);
  const auto setting_id = static_cast<std::int64_t>(*now);

  auto settings_row = new_settings_row(setting_id, p.name, origin->salt, origin->user_code, "");
  if (!settings_row) return settings_row.error();
  auto user_row = new_user_settings_row(0, "", std::move(*check), p.lang, p.cache_size, app_inst_id);
  if (!user_row) return user_row.error();

  // Both rows, the unlock and the sync configuration stand or fall together: a set-up that fails
  // half-way leaves nothing a retry would trip over.
  auto tx = ctx.db.begin();
  if (!tx) return gfile::db_error(tx.error());
  // An early return from here until the commit leaves the transaction uncommitted, so the inserts
  // are not kept.
  if (auto r = SettingsTable::insert(*tx, *settings_row); !r) return r.error();
  if (auto r = UserSettingsTable::insert(*tx, *user_row); !r) return r.error();
  // The unlock changes the context, which the transaction cannot undo. If a later step fails, the
  // caller has to reset the key cells before trying again.
  if (auto r = set_main_secret_key(ctx, p.password, origin->salt); !r) return r.error();
  ctx.column_nonce.set(origin->salt);
  // The result is dropped so that set-up can finish without sync. Only the URL is tested here, so
  // a URL with a missing key still reaches save_sync_config even though no server was asked for
  // its origin. Sharing the transaction ties a saved configuration to the commit below.
  if (!p.sync_url.empty()) (void)save_sync_config(ctx, *tx, p.sync_url, p.sync_access_key, p.sync_secret_key);
  if (auto committed = tx->commit(); !committed) return gfile::db_error(committed.error());

  serial::SaveBaseSettingsResponse out;
  out.setting_id = std::to_string(setting_id);
  out.name = p.name;
  out.user_code = origin->user_code;
  out.lang = p.lang;
  out.cache_size = p.cache_size;
  out.app_inst_id = app_inst_id;
  return out;
}

Result<void> delete_base_settings(AppContext& ctx, const serial::SaveBaseSettingsResponse& created,
                                  bool with_sync_config) {
  std::int64_t id = 0;
  const std::string& text = created.setting_id;
  // An empty setting_id, as in the summary of a catalog that was never set up, fails to parse and
  // is refused before a transaction is opened.
  if (std::from_chars(text.data(), text.data() + text.size(), id).ec != std::errc()) {
    return AppError::db("not a settings id: " + text);
  }
  auto tx = ctx.db.begin();
  if (!tx) return gfile::db_error(tx.error());
  if (auto r = SettingsTable::delete_by_column(*tx, "id", db::DbValue(id)); !r) return r.error();
  // The user settings row is matched by its installation id, not its row id, which
  // create_base_settings sets to 0 every time and which would not tell one set-up from another.
  if (auto r = UserSettingsTable::delete_by_column(*tx, "app_inst_id", db::DbValue(created.app_inst_id)); !r) {
    return r.error();
  }
  // This clears the sync configuration whatever wrote it, since nothing in the summary identifies
  // it; the caller must decide whether it belongs to this set-up.
  if (with_sync_config) {
    if (auto r = SyncConfigTable::delete_all_sync_config(*tx); !r) return r.error();
  }
  if (auto committed = tx->commit(); !committed) return gfile::db_error(committed.error());
  return {};
}

}  // namespace orvel_depot_lib::settings
