// The user_settings table: the row of this installation (id 0): the password check value, the
// interface language, the cache size and the installation id. Its constructor and statements. The
// password check value never reaches the statement log.
//
// Stateless; the statements run on the executor passed in and are as thread-safe as it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.h"
#include "app/gfile/tables/row_clock.h"
#include "app/gfile/tables/row_ops.h"
#include "app/serial/settings_rows.h"

namespace orvel_depot_lib::settings {

using serial::UserSettings;

// A new row with every field present: ctime = mtime = one clock reading.
Result<UserSettings> new_user_settings_row(std::int64_t id, std::string device_id, std::string password,
                                           std::string lang, std::int32_t cache_size, std::string app_inst_id,
                                           const gfile::RowClock& clock = gfile::system_row_clock());

struct UserSettingsSpec {
  static constexpr std::string_view NAME = "user_settings";
  static constexpr gfile::ByIdLimit BY_ID = gfile::ByIdLimit::One;
};

class UserSettingsTable : private gfile::RowOps<UserSettings, UserSettingsSpec> {
 public:
  using RowOps::delete_by_column;
  using RowOps::table_name;

  // Inserts the row; the password check value is bound but shown redacted in the statement log.
  static Result<std::uint64_t> insert(db::Executor& ex, const UserSettings& row);
  // At most one row, the first in the database's order.
  static Result<std::vector<UserSettings>> select_user_settings(db::Executor& ex) {
    return select_all_with(ex, " limit 1");
  }
  // Sets the language of the row with this id. Rows changed (0 for an unknown id).
  static Result<std::uint64_t> update_user_settings_lang(db::Executor& ex, std::string_view lang, std::int64_t id);
};

}  // namespace orvel_depot_lib::settings
