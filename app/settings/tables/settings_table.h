// The settings table: the base settings row (the user's name, the password salt, the user code) and
// rows merged from the sync server; the one with the smallest mtime is in force. Its constructor and
// statements, including the sync push page and the merge of pulled rows. No byte columns.
//
// Stateless; the statements run on the executor passed in and are as thread-safe as it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.h"
#include "app/gfile/tables/row_clock.h"
#include "app/gfile/tables/row_ops.h"
#include "app/serial/settings_rows.h"

namespace orvel_depot_lib::settings {

using serial::Settings;

// A new row with every field present: ctime = mtime = one clock reading, src "".
Result<Settings> new_settings_row(std::int64_t id, std::string name, std::string nonce, std::string user_code,
                                  std::string email, const gfile::RowClock& clock = gfile::system_row_clock());

struct SettingsSpec {
  static constexpr std::string_view NAME = "settings";
  static constexpr gfile::ByIdLimit BY_ID = gfile::ByIdLimit::One;
};

class SettingsTable : private gfile::RowOps<Settings, SettingsSpec> {
 public:
  using RowOps::delete_by_column;
  using RowOps::insert;
  using RowOps::insert_or_update_without_sync;
  using RowOps::select_by_mtime;
  using RowOps::table_name;
  using RowOps::update_by_column;

  // At most one row: the one with the smallest mtime (a row without mtime first).
  static Result<std::vector<Settings>> select_first_settings(db::Executor& ex) {
    return select_all_with(ex, " order by mtime asc limit 1");
  }
  // The row with this id, or none.
  static Result<std::optional<Settings>> select_settings_by_id(db::Executor& ex, std::int64_t id) {
    return select_by_id(ex, id);
  }
};

}  // namespace orvel_depot_lib::settings
