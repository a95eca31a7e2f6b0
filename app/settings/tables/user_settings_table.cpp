/*
 * Builds the installation's row in memory and holds the two statements that need more than the
 * shared row operations: an insert that masks one value in the log, and a language update.
 */
#include "app/settings/tables/user_settings_table.h"

#include "platform/db/value_text.h"

namespace orvel_depot_lib::settings {

Result<UserSettings> new_user_settings_row(std::int64_t id, std::string device_id, std::string password,
                                           std::string lang, std::int32_t cache_size, std::string app_inst_id,
                                           const gfile::RowClock& clock) {
  auto now = gfile::now_millis(clock);
  if (!now) return now.error();
  UserSettings row;
  row.id = id;
  row.device_id = std::move(device_id);
  row.password = std::move(password);
  row.lang = std::move(lang);
  row.cache_size = cache_size;
  row.ctime = row.mtime = *now;
  row.app_inst_id = std::move(app_inst_id);
  return row;
}

Result<std::uint64_t> UserSettingsTable::insert(db::Executor& ex, const UserSettings& row) {
  db::DbMap map = value_map(row);
  // The value is wrapped in place before the map is moved into insert_maps; an absent or null
  // password is left as it is.
  if (db::DbValue* password = map.find("password"); password && !password->is_null()) {
    *password = db::redacted(std::move(*password));
  }
  return insert_maps(ex, {std::move(map)}, 1, {});
}

Result<std::uint64_t> UserSettingsTable::update_user_settings_lang(db::Executor& ex, std::string_view lang,
                                                                   std::int64_t id) {
  // The arguments follow the order of the placeholders, lang before id. Only lang is set, so mtime
  // keeps its old value.
  return gfile::exec_rows(ex, {"update user_settings set lang=? where id=?", {db::DbValue(lang), db::DbValue(id)}});
}

}  // namespace orvel_depot_lib::settings
