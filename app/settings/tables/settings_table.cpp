/*
 * Builds a settings row in memory from the caller's values; storing it is a separate step.
 */
#include "app/settings/tables/settings_table.h"

namespace orvel_depot_lib::settings {

Result<Settings> new_settings_row(std::int64_t id, std::string name, std::string nonce, std::string user_code,
                                  std::string email, const gfile::RowClock& clock) {
  auto now = gfile::now_millis(clock);
  // A failed clock reading ends the call, so no row without times is returned.
  if (!now) return now.error();
  Settings row;
  row.id = id;
  row.name = std::move(name);
  row.nonce = std::move(nonce);
  row.user_code = std::move(user_code);
  row.email = std::move(email);
  row.ctime = row.mtime = *now;
  row.src = "";
  return row;
}

}  // namespace orvel_depot_lib::settings
