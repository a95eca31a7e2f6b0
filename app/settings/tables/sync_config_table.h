// The sync_config table: at most one SyncConfig row (the sync server's URL and its keys, sealed as hex
// text under the row's nonce). Written whole (delete all, then insert one) and never synchronised. The URL
// may carry user info, so the statement log shows it redacted.
//
// Stateless; the statements run on the executor passed in and are as thread-safe as it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "app/error.h"
#include "app/gfile/tables/row_ops.h"
#include "app/serial/settings_rows.h"
#include "platform/db/value_text.h"

namespace orvel_depot_lib::settings {

using serial::SyncConfig;

struct SyncConfigSpec {
  static constexpr std::string_view NAME = "sync_config";
  static constexpr gfile::ByIdLimit BY_ID = gfile::ByIdLimit::None;
};

class SyncConfigTable : private gfile::RowOps<SyncConfig, SyncConfigSpec> {
 public:
  using RowOps::table_name;

  // Inserts the row; the URL is bound but shown redacted in the statement log.
  static Result<std::uint64_t> insert(db::Executor& ex, const SyncConfig& row) {
    db::DbMap map = value_map(row);
    if (db::DbValue* url = map.find("url"); url && !url->is_null()) *url = db::redacted(std::move(*url));
    return insert_maps(ex, {std::move(map)}, 1, {});
  }

  // At most one row.
  static Result<std::vector<SyncConfig>> select_sync_config(db::Executor& ex) {
    return select_all_with(ex, " limit 1");
  }
  // Removes every row. Rows deleted.
  static Result<std::uint64_t> delete_all_sync_config(db::Executor& ex) {
    return gfile::exec_rows(ex, {"delete from sync_config where 1=1", {}});
  }
};

}  // namespace orvel_depot_lib::settings
